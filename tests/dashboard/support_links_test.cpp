// What the support buttons open: an https page, a tg: link or a plain
// mailto with one address, and nothing else the settings may name.

#include "common/settings.h"
#include "account/account_session.h"
#include "kavrivpn/account/dashboard_tab.h"
#include "account/support_links.h"
#include "kavrivpn/kit/styled_widgets.h"
#include "support/line_capture.h"
#include "support/recording_collaborators.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using kavri::account::DashboardTab;
using kavri::account::support_chat_link;
using kavri::account::support_mail_link;
using namespace kavri::testing;

namespace {

TEST(SupportLinks, ChatLinkIsHttpsOrTelegramOnly) {
    const struct {
        const char* setting;
        bool opened;
    } cases[] = {
        {"https://t.me/kavrivpn_support", true},
        {"HTTPS://t.me/kavrivpn_support", true},
        {"tg://resolve?domain=kavrivpn_support", true},
        {"http://t.me/kavrivpn_support", false},          // plain http
        {"file:///etc/passwd", false},
        {"FILE:///etc/passwd", false},
        {"mailto:a@b.c", false},                          // not the chat's kind
        {"javascript:alert(1)", false},
        {"smb://127.0.0.1/share", false},
        {"https:///etc/passwd", false},                   // no host
        {"https:/t.me/x", false},
        {"https://@127.0.0.1/", false},
        {"https://t.me/a b", false},                      // a blank splits it for some programs
        {"https://t.me/a\nfile:///etc/passwd", false},
        {"https://t.me/\xd0\xb0", false},                 // non-ASCII
        {"//t.me/x", false},                              // no scheme
        {"t.me/x", false},
        {"tg:", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const auto link = support_chat_link(c.setting);
        EXPECT_EQ(link.url.has_value(), c.opened) << c.setting;
        if (link.url) EXPECT_EQ(*link.url, c.setting);
        else EXPECT_FALSE(link.refusal.empty()) << c.setting;
    }
}

// A bad address is refused as a whole, not escaped or cut short. "?" starts header fields in a
// mailto URL, and its percent-encoded form decodes to the same: "%3Fattach%3D" is "?attach=". A
// comma or semicolon would add a recipient. No part of the domain between dots may be empty, so
// "support@.local" and "support@kavrivpn..local" both fail.
TEST(SupportLinks, MailIsOnePlainAddress) {
    const struct {
        const char* address;
        bool opened;
    } cases[] = {
        {"support@kavrivpn.local", true},
        {"first.last+vpn_1-x@mail.example.com", true},
        {"support@kavrivpn.local?attach=/etc/passwd", false},
        {"support@kavrivpn.local?subject=x&body=y", false},
        {"support@kavrivpn.local&attach=/etc/passwd", false},
        {"support@kavrivpn.local#x", false},
        {"a@b.c,other@d.e", false},                       // a second recipient
        {"a@b.c;other@d.e", false},
        {"support%40kavrivpn.local%3Fattach%3D%2Fetc%2Fpasswd", false},
        {"?attach=/etc/passwd", false},
        {"@kavrivpn.local", false},
        {"support@", false},
        {"support@@kavrivpn.local", false},
        {"support@.local", false},
        {"support@kavrivpn..local", false},
        {"sup port@kavrivpn.local", false},
        {"support@kavrivpn.local\n", false},
        {"file:///etc/passwd", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const auto link = support_mail_link(c.address);
        EXPECT_EQ(link.url.has_value(), c.opened) << c.address;
        if (link.url) EXPECT_EQ(*link.url, std::string("mailto:") + c.address);
    }
}

// The buttons themselves: a refused setting opens nothing and says why in
// one line; an allowed one opens exactly that address.
TEST(SupportLinks, ButtonsOpenNothingTheyRefuse) {
    // A null expectation means that the button must leave the opener untouched. The third row has
    // an empty mail setting, which counts as refused and is logged like the others.
    const struct {
        const char* chat;
        const char* mail;
        const char* chat_opened;  // nullptr: nothing
        const char* mail_opened;
    } cases[] = {
        {"file:///etc/passwd", "help@kavrivpn.local?attach=/etc/passwd", nullptr, nullptr},
        {"tg://resolve?domain=kavrivpn", "help@kavrivpn.local", "tg://resolve?domain=kavrivpn",
         "mailto:help@kavrivpn.local"},
        {"http://127.0.0.1:9/support", "", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        kavri::Settings settings;
        settings.support_telegram_url = c.chat;
        settings.support_email = c.mail;
        kavri::account::AccountSession session{[](const std::string&) {}};
        auto urls = std::make_shared<RecordingUrlOpener>();
        // Started before the tab is constructed and new for every row, so a refusal is counted
        // whether it is logged during construction or at the click, and none carries over from an
        // earlier row.
        LineCapture lines;
        DashboardTab tab(session, urls, settings, QStringLiteral("2.5.1"));
        tab.account_card()->findChild<QPushButton*>(QStringLiteral("support_telegram_button"))->click();
        // Counted between the clicks, so a chat button that opens the wrong number of addresses
        // can't be hidden by what the mail button opens.
        const auto after_chat = urls->opened.size();
        tab.account_card()->findChild<QPushButton*>(QStringLiteral("support_email_button"))->click();

        // Grows in click order. In the second row it has one entry after the chat click and two
        // after the mail click; in the other rows it stays empty.
        std::vector<QUrl> expected;
        if (c.chat_opened) expected.emplace_back(QString::fromUtf8(c.chat_opened));
        EXPECT_EQ(after_chat, expected.size()) << c.chat;
        if (c.mail_opened) expected.emplace_back(QString::fromUtf8(c.mail_opened));
        EXPECT_EQ(urls->opened, expected) << c.chat << " / " << c.mail;
        // One line for each refused button: 2 in the first and third rows, 0 in the second.
        const int refused = (c.chat_opened ? 0 : 1) + (c.mail_opened ? 0 : 1);
        EXPECT_EQ(static_cast<int>(lines.starting_with("Support link refused: ").size()), refused) << c.chat << " / " << c.mail;
    }
}

}  // namespace
