#pragma once
// The window's small styled building blocks. Their style rules select by
// class name, so each class must keep exactly its name in the meta-object
// system (Q_OBJECT) for the rules to reach the panel or card itself and not
// the labels and buttons inside it.

#include <QFrame>
#include <QMessageBox>

class GlassPanel : public QFrame {
    Q_OBJECT
public:
    explicit GlassPanel(QWidget* parent = nullptr);
};

class GlassCard : public QFrame {
    Q_OBJECT
public:
    explicit GlassCard(QWidget* parent = nullptr);
};

class DarkMessageBox : public QMessageBox {
    Q_OBJECT
public:
    explicit DarkMessageBox(QWidget* parent = nullptr);
};
