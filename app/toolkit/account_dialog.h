#pragma once

#include <QDialog>
#include <QString>

#include <string>

#include "account/account_api.h"
#include "account/account_store.h"
#include "account/qr_sign_in.h"
#include "support/http_request.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace corvane {
struct SignInResult;
}

namespace corvane::gui {

// "账号": who is signed in, a field to paste the browser's cookie and the
// buttons to sign in and out, or to sign in by scanning a QR code whose
// picture and state then show in the dialog. The cookie is a password: the field masks it and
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
    // Shows a QR code and waits for the phone; closing the dialog ends the wait.
    void SignInByQrCode();
    void SetQrOptions(QrSignInOptions options) { qrOptions_ = std::move(options); }
    bool Busy() const { return busy_; }
    bool WaitingForPhone() const { return qrWaiting_; }

    QLabel* accountLabel() const { return accountLabel_; }
    QLabel* messageLabel() const { return messageLabel_; }
    QLineEdit* cookieEdit() const { return cookieEdit_; }
    QPushButton* signInButton() const { return signInButton_; }
    QPushButton* signOutButton() const { return signOutButton_; }
    QPushButton* qrButton() const { return qrButton_; }
    QLabel* qrPicture() const { return qrPicture_; }
    QLabel* qrState() const { return qrState_; }
    QPushButton* accountClose() const { return closeButton_; }

signals:
    // The QR code's state as the dialog now shows it.
    void qrStateShown(const QString& state);

public slots:
    // Closing waits for the running request: its outcome would else be lost
    // (a cookie stored without the user seeing it). While the QR code waits
    // for the phone, closing ends the wait and then the dialog.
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
    QPushButton* qrButton_;
    QPushButton* closeButton_;
    QLabel* qrPicture_;
    QLabel* qrState_;
    QrSignInOptions qrOptions_;
    bool qrWaiting_ = false;
    bool qrCancelled_ = false;
};

// Runs the dialog to its end; the stored account is checked once its loop runs.
void RunAccountDialog(QWidget* owner, AccountConfig config, std::string storePath,
                      QrSignInOptions qrOptions = {});

}  // namespace corvane::gui
