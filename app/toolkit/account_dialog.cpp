/*
 * The account dialog: it builds its widgets once, then runs each account request as a blocking
 * call on its own HTTP client, with a wait hook that keeps window events flowing. SetBusy turns
 * the controls off and on around each request, and every action returns at once while busy_ is
 * set, so requests never overlap. QR sign-in passes hooks to SignInByQr that draw the code, show
 * each stage and poll qrCancelled_. reject sets qrCancelled_ during the wait, and the dialog
 * closes only after SignInByQr returns. RunAccountDialog queues CheckSignedIn for the dialog's own
 * event loop and blocks in exec.
 */
#include "app/toolkit/account_dialog.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "account/sign_in.h"
#include "app/qr_code.h"

namespace corvane::gui {

namespace {

// The longest text the cookie field accepts: 64 * 1024 = 65536 characters.
constexpr int kMaxPastedChars = 64 * 1024;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// The wait hook of every request: each call handles pending window events for at most 10 ms, so
// the dialog repaints and its close button still reacts during a blocking request.
void HandleEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QString AccountLine(const QString& state) {
    return QStringLiteral("当前账号:") + state;
}

// Each QR module becomes a 5 by 5 block of screen pixels.
constexpr int kQrPixelsPerModule = 5;

// The quiet zone is added on both sides, so a matrix of size 21 gives a square image of side 21 +
// 2 * kQrQuietZone. Pixels in that border map to coordinates outside 0..size-1, and those
// coordinates go to Dark unchanged.
QPixmap QrPixmap(const QrMatrix& matrix) {
    const int side = matrix.size + 2 * kQrQuietZone;
    QImage image(side, side, QImage::Format_Grayscale8);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            image.setPixel(x, y,
                           matrix.Dark(x - kQrQuietZone, y - kQrQuietZone) ? qRgb(0, 0, 0)
                                                                           : qRgb(255, 255, 255));
    // Whole pixels per module, no smoothing: a phone reads sharp edges.
    return QPixmap::fromImage(image.scaled(side * kQrPixelsPerModule, side * kQrPixelsPerModule,
                                           Qt::IgnoreAspectRatio, Qt::FastTransformation));
}

}  // namespace

AccountDialog::AccountDialog(QWidget* owner, AccountConfig config, std::string storePath)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint),
      config_(std::move(config)),
      store_(std::move(storePath)) {
    setObjectName(QStringLiteral("accountDialog"));
    setWindowTitle(QStringLiteral("网盘账号"));
    setModal(true);
    setMinimumWidth(420);
    // Any cookie in the given config is dropped, so no request of this dialog starts from one
    // handed in by the caller.
    config_.cookie.clear();
    // Both the account config and the dialog's client get the hook, so a wait on either path keeps
    // the window alive.
    config_.waitHook = HandleEvents;
    http_.SetWaitHook(HandleEvents);

    accountLabel_ = new QLabel(AccountLine(QStringLiteral("正在检查...")), this);
    accountLabel_->setObjectName(QStringLiteral("accountName"));

    auto* hint = new QLabel(
        QStringLiteral("粘贴浏览器里 pan.baidu.com 的 Cookie（整个 Cookie: 请求头或其中的"
                       "名=值，至少含 BDUSS 和 STOKEN）。只保存网盘需要的几项，仅本人可读。"),
        this);
    hint->setWordWrap(true);

    cookieEdit_ = new QLineEdit(this);
    cookieEdit_->setObjectName(QStringLiteral("cookieEdit"));
    // A password: masked, and Qt then also refuses to copy or drag it out.
    cookieEdit_->setEchoMode(QLineEdit::Password);
    cookieEdit_->setMaxLength(kMaxPastedChars);
    cookieEdit_->setPlaceholderText(QStringLiteral("Cookie"));
    connect(cookieEdit_, &QLineEdit::returnPressed, this, &AccountDialog::SignInPasted);

    messageLabel_ = new QLabel(this);
    messageLabel_->setObjectName(QStringLiteral("accountMessage"));
    messageLabel_->setWordWrap(true);
    messageLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    signInButton_ = new QPushButton(QStringLiteral("登录"), this);
    signInButton_->setObjectName(QStringLiteral("signInButton"));
    // No button becomes the default, so Enter in the cookie field signs in only through
    // returnPressed and never also clicks a button.
    signInButton_->setAutoDefault(false);
    connect(signInButton_, &QPushButton::clicked, this, &AccountDialog::SignInPasted);
    signOutButton_ = new QPushButton(QStringLiteral("退出登录"), this);
    signOutButton_->setObjectName(QStringLiteral("signOutButton"));
    signOutButton_->setAutoDefault(false);
    connect(signOutButton_, &QPushButton::clicked, this, &AccountDialog::SignOut);
    qrButton_ = new QPushButton(QStringLiteral("扫码登录"), this);
    qrButton_->setObjectName(QStringLiteral("qrSignInButton"));
    qrButton_->setAutoDefault(false);
    connect(qrButton_, &QPushButton::clicked, this, &AccountDialog::SignInByQrCode);
    qrPicture_ = new QLabel(this);
    qrPicture_->setObjectName(QStringLiteral("qrPicture"));
    qrPicture_->setAlignment(Qt::AlignCenter);
    qrPicture_->hide();
    qrState_ = new QLabel(this);
    qrState_->setObjectName(QStringLiteral("qrState"));
    qrState_->setAlignment(Qt::AlignCenter);
    qrState_->hide();
    closeButton_ = new QPushButton(QStringLiteral("关闭"), this);
    closeButton_->setObjectName(QStringLiteral("accountClose"));
    closeButton_->setAutoDefault(false);
    // Close goes through the reject override, so it follows the same busy and QR-wait rules as the
    // window's close control and Esc.
    connect(closeButton_, &QPushButton::clicked, this, &AccountDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(signInButton_);
    buttons->addWidget(signOutButton_);
    buttons->addWidget(qrButton_);
    buttons->addStretch();
    buttons->addWidget(closeButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(accountLabel_);
    layout->addWidget(hint);
    layout->addWidget(cookieEdit_);
    layout->addWidget(qrPicture_);
    layout->addWidget(qrState_);
    layout->addWidget(messageLabel_);
    layout->addLayout(buttons);
}

AccountDialog::~AccountDialog() = default;

// The one place that turns controls on or off. busy_ set here is the guard that every action
// checks first.
void AccountDialog::SetBusy(bool busy, const QString& message) {
    busy_ = busy;
    cookieEdit_->setEnabled(!busy);
    signInButton_->setEnabled(!busy);
    signOutButton_->setEnabled(!busy);
    qrButton_->setEnabled(!busy);
    // The wait for the phone ends when the dialog closes.
    closeButton_->setEnabled(!busy || qrWaiting_);
    messageLabel_->setText(message);
}

void AccountDialog::ShowAccount(const SignInResult& result) {
    using State = SignInResult::State;
    switch (result.state) {
        case State::kSignedIn:
            accountLabel_->setText(AccountLine(
                Q(result.username) +
                (result.restriction.empty() ? QString() : QStringLiteral("（下载和转存受限）"))));
            break;
        case State::kSignedOut:
            accountLabel_->setText(AccountLine(QStringLiteral("未登录")));
            break;
        case State::kExpired:
            accountLabel_->setText(AccountLine(QStringLiteral("登录已失效")));
            break;
        case State::kRefused:
            accountLabel_->setText(AccountLine(QStringLiteral("账号文件无法使用")));
            break;
        case State::kFailed:
            accountLabel_->setText(AccountLine(QStringLiteral("无法确认")));
            break;
    }
}

void AccountDialog::CheckSignedIn() {
    if (busy_) return;
    SetBusy(true, QStringLiteral("正在检查登录状态..."));
    const SignInResult result = WhoIsSignedIn(http_, config_, store_);
    ShowAccount(result);
    // For signed-in and signed-out results the message line shows the restriction, which is empty
    // when there is none. Every other state shows the request's error message.
    SetBusy(false, result.state == SignInResult::State::kSignedOut ||
                           result.state == SignInResult::State::kSignedIn
                       ? Q(result.restriction)
                       : Q(result.message));
}

void AccountDialog::SignInPasted() {
    if (busy_) return;
    // The text is copied and the field emptied before the request, so the field is empty whatever
    // the outcome.
    std::string pasted = cookieEdit_->text().toStdString();
    cookieEdit_->clear();
    SetBusy(true, QStringLiteral("正在登录..."));
    const SignInResult result = SignIn(http_, config_, pasted, store_);
    // Overwrites the copy with zero bytes of the same length once it has been used, so the cookie
    // does not stay in this string's buffer.
    pasted.assign(pasted.size(), '\0');
    // A failed sign-in leaves the account line as it was; only the message reports the failure.
    if (result.Ok()) ShowAccount(result);
    QString said = result.Ok() ? QStringLiteral("已登录: ") + Q(result.username)
                               : QStringLiteral("登录失败: ") + Q(result.message);
    if (result.Ok() && !result.restriction.empty())
        said += QStringLiteral("\n") + Q(result.restriction);
    SetBusy(false, said);
    cookieEdit_->setFocus();
}

void AccountDialog::SignOut() {
    if (busy_) return;
    std::string error;
    // Removing the stored account is a local step and makes no request, so SetBusy is not used
    // here.
    if (!store_.Remove(error)) {
        messageLabel_->setText(QStringLiteral("退出登录失败: ") + Q(error));
        return;
    }
    // The signed-out state, with the other three members left empty.
    ShowAccount(SignInResult{SignInResult::State::kSignedOut, {}, {}, {}});
    messageLabel_->setText(QStringLiteral("已退出登录"));
}

void AccountDialog::SignInByQrCode() {
    if (busy_) return;
    // Set before SetBusy, so the close button stays enabled while the dialog waits for the phone.
    qrWaiting_ = true;
    qrCancelled_ = false;
    SetBusy(true, QString());
    QrSignInHooks hooks;
    hooks.showCode = [this](const QrTicket& ticket) {
        const std::optional<QrMatrix> matrix = EncodeQr(ticket.text);
        if (matrix) qrPicture_->setPixmap(QrPixmap(*matrix));
        // When the ticket text cannot be encoded, the picture stays hidden.
        qrPicture_->setVisible(matrix.has_value());
    };
    hooks.showStage = [this](QrStage stage, const std::string& name) {
        switch (stage) {
            case QrStage::kWaiting:
                qrState_->setText(QStringLiteral("等待扫描"));
                break;
            case QrStage::kScanned:
                qrState_->setText(QStringLiteral("已扫描, 请在手机上确认"));
                break;
            case QrStage::kRefreshing:
                qrState_->setText(QStringLiteral("已过期, 正在刷新"));
                break;
            case QrStage::kSignedIn:
                qrState_->setText(QStringLiteral("已登录: ") + Q(name));
                break;
        }
        qrState_->show();
        emit qrStateShown(qrState_->text());
    };
    // SignInByQr polls this. It turns true when the dialog is closed during the wait.
    hooks.cancelled = [this] { return qrCancelled_; };
    const QrSignInResult result = SignInByQr(http_, config_, qrOptions_, hooks, store_);
    // Cleared before SetBusy(false), so the close button then follows busy_ alone.
    qrWaiting_ = false;
    qrPicture_->hide();
    if (result.Ok()) {
        ShowAccount(SignInResult{SignInResult::State::kSignedIn, result.username, {}, {}});
    } else {
        // On success the stage line keeps showing the signed-in name; on failure it is hidden.
        qrState_->hide();
    }
    SetBusy(false, result.Ok() ? QStringLiteral("已登录: ") + Q(result.username)
                               : QStringLiteral("扫码登录失败: ") + Q(result.message));
    // Ends the dialog that the user asked to close during the wait. busy_ and qrWaiting_ are now
    // false, so the close is not refused again.
    if (qrCancelled_) QDialog::reject();
}

// During the QR wait, closing only asks the wait to end, and SignInByQrCode then closes the
// dialog. During any other request the close is ignored.
void AccountDialog::reject() {
    if (qrWaiting_) {
        qrCancelled_ = true;
        return;
    }
    if (busy_) return;
    QDialog::reject();
}

void RunAccountDialog(QWidget* owner, AccountConfig config, std::string storePath,
                      QrSignInOptions qrOptions) {
    // The dialog lives on this stack frame, and exec returns only once it is closed.
    AccountDialog dialog(owner, std::move(config), std::move(storePath));
    dialog.SetQrOptions(std::move(qrOptions));
    // Checked once the dialog's own loop runs, so it shows at once.
    QTimer::singleShot(0, &dialog, &AccountDialog::CheckSignedIn);
    dialog.exec();
}

}  // namespace corvane::gui
