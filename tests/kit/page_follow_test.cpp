// The connections a page declares once, made by the page itself when it is
// built alone and by its slot when it is built on first use: in both ways
// every declared signal reaches the page exactly once, a signal that comes
// before the page exists builds it, and the slots keep the places among a
// sender's receivers that they were declared in.
#include "kavrivpn/kit/page_slot.h"

#include <QObject>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using kavri::shell::Follow;
using kavri::shell::PageSlot;
using kavri::shell::Wiring;

class Model : public QObject {
    Q_OBJECT
signals:
    void value_changed(int value, const QString& why);
    void reset();
};

// What happened, in order, across every page of a test.
std::vector<std::string>* journal = nullptr;

class Page : public QWidget {
public:
    Page(Model& model, std::string name, QWidget* parent, Wiring wiring) : QWidget(parent), name_(std::move(name)) {
        journal->push_back(name_ + " built");
        if (wiring == Wiring::Own) {
            Follow<Page> own(*this);
            follow(own, model);
        }
    }
    static void follow(Follow<Page>& follow, Model& model) {
        follow.on(&model, &Model::value_changed, &Page::show_value);
        follow.on(&model, &Model::reset, [](Page& page) { journal->push_back(page.name_ + " reset"); });
    }
    void show_value(int value) { journal->push_back(name_ + " " + std::to_string(value)); }

private:
    std::string name_;
};

class PageFollow : public ::testing::Test {
protected:
    void SetUp() override { journal = &lines; }
    void TearDown() override { journal = nullptr; }

    PageSlot* slot_for(const std::string& name) {
        auto* slot = new PageSlot([this, name](QWidget* parent) { return new Page(model, name, parent, Wiring::BySlot); },
                                  &parent);
        Follow<Page> follow(*slot);
        Page::follow(follow, model);
        return slot;
    }

    std::vector<std::string> lines;
    Model model;
    QWidget parent;
};

TEST_F(PageFollow, APageBuiltAloneFollowsWhatItDeclares) {
    Page page(model, "alone", nullptr, Wiring::Own);
    emit model.value_changed(3, QStringLiteral("first"));
    emit model.reset();
    EXPECT_EQ(lines, (std::vector<std::string>{"alone built", "alone 3", "alone reset"}));
}

TEST_F(PageFollow, ASignalBeforeThePageExistsBuildsItAndReachesItOnce) {
    PageSlot* slot = slot_for("late");
    EXPECT_FALSE(slot->is_built());
    emit model.value_changed(5, QStringLiteral("first"));
    EXPECT_TRUE(slot->is_built());
    emit model.value_changed(6, QStringLiteral("second"));
    EXPECT_EQ(lines, (std::vector<std::string>{"late built", "late 5", "late 6"}));
}

TEST_F(PageFollow, APageBuiltFirstGetsEachSignalOnceNotTwice) {
    PageSlot* slot = slot_for("opened");
    slot->page();
    emit model.reset();
    emit model.value_changed(7, QStringLiteral("first"));
    EXPECT_EQ(lines, (std::vector<std::string>{"opened built", "opened reset", "opened 7"}));
}

TEST_F(PageFollow, SlotsKeepTheirDeclaredPlacesWhicheverPageIsBuiltFirst) {
    PageSlot* first = slot_for("first");
    PageSlot* second = slot_for("second");
    second->page();
    first->page();
    lines.clear();
    emit model.value_changed(1, QStringLiteral("first"));
    EXPECT_EQ(lines, (std::vector<std::string>{"first 1", "second 1"}));
}

TEST_F(PageFollow, ADestroyedSlotTakesItsConnectionsWithIt) {
    PageSlot* slot = slot_for("gone");
    slot->page();
    delete slot;
    lines.clear();
    emit model.value_changed(2, QStringLiteral("after"));
    EXPECT_TRUE(lines.empty());
}

}  // namespace

#include "page_follow_test.moc"
