#pragma once
// Running the window's message boxes, behind a face so that tests can answer
// them instead of a person.

class DarkMessageBox;

namespace kavri::shell {

// Runs a prepared message box modally and returns when it has been closed.
class DialogPresenter {
public:
    virtual ~DialogPresenter() = default;
    virtual void present(DarkMessageBox& box) = 0;
};

// The real presenter: the dialog's own modal event loop.
class ModalDialogPresenter : public DialogPresenter {
public:
    void present(DarkMessageBox& box) override;
};

}  // namespace kavri::shell
