#pragma once

#include <QDialog>
#include <QString>

#include <string>

#include "account/account_api.h"
#include "account/account_store.h"
#include "support/http_request.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace corvane {
struct SignInResult;
}

namespace corvane::gui {

// "账号": who is signed in, a field to paste the browser's cookie and the
// buttons to sign in and out. The cookie is a password: the field masks it and
// is emptied once used, and no text of the dialog ever quotes it. The
// requests run on the dialog's own HTTP client and handle window events while
// they wait; while one runs the buttons are off and the dialog stays open.
class AccountDialog : public QDialog {
    Q_OBJECT

public:
    // config says where the account's requests go (its cookie is ignored);
    // storePath is the account store of the data folder.
    AccountDialog(QWidget* owner, AccountConfig config, std::string storePath);
    ~AccountDialog() override;

    // Asks the service who the stored cookie belongs to and shows it.
    void CheckSignedIn();
    // Signs in with the pasted text; the field is emptied whatever the outcome.
    void SignInPasted();
    // Forgets the stored cookie.
    void SignOut();
    bool Busy() const { return busy_; }

    QLabel* accountLabel() const { return accountLabel_; }
    QLabel* messageLabel() const { return messageLabel_; }
    QLineEdit* cookieEdit() const { return cookieEdit_; }
    QPushButton* signInButton() const { return signInButton_; }
    QPushButton* signOutButton() const { return signOutButton_; }

public slots:
    // Closing waits for the running request: its outcome would else be lost
    // (a cookie stored without the user seeing it).
    void reject() override;

private:
    void SetBusy(bool busy, const QString& message);
    void ShowAccount(const SignInResult& result);

    HttpClient http_;
    AccountConfig config_;
    AccountStore store_;
    bool busy_ = false;
    QLabel* accountLabel_;
    QLabel* messageLabel_;
    QLineEdit* cookieEdit_;
    QPushButton* signInButton_;
    QPushButton* signOutButton_;
    QPushButton* closeButton_;
};

// Runs the dialog to its end; the stored account is checked once its loop runs.
void RunAccountDialog(QWidget* owner, AccountConfig config, std::string storePath);

}  // namespace corvane::gui
