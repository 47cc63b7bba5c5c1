/*
 * Provides two small modal dialogs, each asking for one line of input and giving back the text
 * after RemoveSpaces. One shows a captcha picture obtained from a caller-supplied CaptchaSource;
 * the other asks for the share password. RunCaptchaPrompt and RunPasswordPrompt build the dialog
 * on the stack, run it with exec and return std::nullopt unless 确定 was clicked. The captcha
 * picture is loaded by RefreshPicture: first from a zero-delay timer once the dialog's loop is
 * running, then again on each left click on the picture.
 */
#include "app/toolkit/prompts.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "app/parse_command.h"

namespace corvane::gui {

namespace {

// A title bar with only a close button; closing the dialog makes exec return Rejected, which the
// Run functions turn into nullopt.
constexpr Qt::WindowFlags kPromptFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

std::string WithoutSpaces(const QString& text) {
    return RemoveSpaces(text.toStdString());
}

// Fixed size, modal, orange background, centred on the available area of the screen.
void SetUpPrompt(QDialog* prompt, const QString& title, int width, int height) {
    prompt->setWindowTitle(title);
    prompt->setFixedSize(width, height);
    prompt->setModal(true);
    prompt->setAutoFillBackground(true);
    QPalette palette = prompt->palette();
    palette.setColor(QPalette::Window, QColor(0xC0, 0x60, 0x00));
    prompt->setPalette(palette);
    if (QScreen* screen = prompt->screen()) {
        prompt->move(screen->availableGeometry().center() - QPoint(width / 2, height / 2));
    }
}

}  // namespace

CaptchaPrompt::CaptchaPrompt(QWidget* owner, CaptchaSource source, const QString& title)
    : QDialog(owner, kPromptFlags), source_(std::move(source)) {
    setObjectName(QStringLiteral("captchaPrompt"));
    SetUpPrompt(this, title, 350, 80);

    imageBox_ = new QLabel(this);
    imageBox_->setObjectName(QStringLiteral("captchaImage"));
    imageBox_->setGeometry(10, 25, 120, 40);
    imageBox_->setScaledContents(true);
    imageBox_->setCursor(Qt::PointingHandCursor);
    imageBox_->installEventFilter(this);

    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("captchaEdit"));
    edit_->setGeometry(130, 25, 100, 30);

    confirmButton_ = new QPushButton(QStringLiteral("确  定"), this);
    confirmButton_->setObjectName(QStringLiteral("captchaConfirm"));
    confirmButton_->setGeometry(240, 25, 75, 30);
    confirmButton_->setDefault(true);
    connect(confirmButton_, &QPushButton::clicked, this, [this] {
        // The answer is stored before accept() ends exec, so Answer() already holds it when the
        // Run function reads it; as the default button, this also fires on Enter.
        answer_ = WithoutSpaces(edit_->text());
        accept();
    });
}

void CaptchaPrompt::RefreshPicture() {
    // Clicks on the picture while its request waits do not start another one.
    if (fetching_) return;
    fetching_ = true;
    std::string image;
    std::string errorText;
    QPixmap picture;
    // An empty source or a false return shows the error box, with errorText as its title and
    // 验证码获取失败 as its body.
    if (!source_ || !source_(image, errorText)) {
        QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(errorText),
                        QStringLiteral("验证码获取失败"), QMessageBox::NoButton, this);
        box.setObjectName(QStringLiteral("captchaFailedBox"));
        box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
        box.exec();
    } else {
        // QPixmap works out the image format from the bytes; if they do not decode, picture stays
        // null.
        picture.loadFromData(reinterpret_cast<const uchar*>(image.data()),
                             static_cast<uint>(image.size()));
    }
    // After a failure picture is null, so setting it clears any earlier picture.
    imageBox_->setPixmap(picture);
    update();
    // The guard is cleared only after the label is updated, so a click that arrives during the
    // fetch was ignored rather than queued.
    fetching_ = false;
}

bool CaptchaPrompt::eventFilter(QObject* watched, QEvent* event) {
    if (watched == imageBox_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        RefreshPicture();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

PasswordPrompt::PasswordPrompt(QWidget* owner) : QDialog(owner, kPromptFlags) {
    setObjectName(QStringLiteral("passwordPrompt"));
    SetUpPrompt(this, QStringLiteral("请输入提取密码"), 220, 80);

    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("passwordPromptEdit"));
    edit_->setGeometry(10, 25, 100, 30);

    confirmButton_ = new QPushButton(QStringLiteral("确  定"), this);
    confirmButton_->setObjectName(QStringLiteral("passwordConfirm"));
    confirmButton_->setGeometry(120, 25, 75, 30);
    confirmButton_->setDefault(true);
    connect(confirmButton_, &QPushButton::clicked, this, [this] {
        answer_ = WithoutSpaces(edit_->text());
        accept();
    });
}

std::optional<std::string> RunCaptchaPrompt(QWidget* owner, CaptchaSource source,
                                            const QString& title) {
    CaptchaPrompt prompt(owner, std::move(source), title);
    // The picture is fetched once the prompt's own loop runs: a confirm or a
    // close while the request waits then ends that loop instead of being lost.
    QTimer::singleShot(0, &prompt, &CaptchaPrompt::RefreshPicture);
    if (prompt.exec() != QDialog::Accepted) return std::nullopt;
    return prompt.Answer();
}

std::optional<std::string> RunPasswordPrompt(QWidget* owner) {
    PasswordPrompt prompt(owner);
    // A rejected or closed dialog gives nullopt; an accepted one can still give an empty string.
    if (prompt.exec() != QDialog::Accepted) return std::nullopt;
    return prompt.Answer();
}

}  // namespace corvane::gui
