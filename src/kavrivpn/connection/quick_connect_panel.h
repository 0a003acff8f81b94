#pragma once
// The quick-connect rows of the connection tab: up to five servers of the
// catalogue drawn at random, each with its flag, country and connect button.

#include "common/json.h"

#include <QWidget>

#include <random>

class QVBoxLayout;

namespace kavri::connection {

class ServerCatalogue;

class QuickConnectPanel : public QWidget {
    Q_OBJECT
public:
    // Samples `catalogue`, which outlives the panel. Shows "Загрузка
    // серверов..." until the first list; the tab it sits in follows the
    // catalogue for it.
    explicit QuickConnectPanel(ServerCatalogue& catalogue, QWidget* parent = nullptr);

    // Draws a new sample of the catalogue's list; runs on every new list.
    void update_quick_connect_servers();

signals:
    // A row's connect button: the record of its server.
    void server_chosen(const kavri::Json& server);

private:
    QWidget* create_quick_server(const Json& server);

    ServerCatalogue& catalogue_;
    QVBoxLayout* layout_ = nullptr;
    std::mt19937 engine_{std::random_device{}()};
};

}  // namespace kavri::connection
