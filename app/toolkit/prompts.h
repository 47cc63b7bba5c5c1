#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace corvane::gui {

// Fetches one captcha picture into image; on failure false, with the message
// for the failure box's caption in errorText.
using CaptchaSource = std::function<bool(std::string& image, std::string& errorText)>;

// "请输入验证码" (or the given title): the picture (a click fetches a new
// one), an edit box and "确  定". Modal over its owner.
class CaptchaPrompt : public QDialog {
    Q_OBJECT

public:
    CaptchaPrompt(QWidget* owner, CaptchaSource source,
                  const QString& title = QStringLiteral("请输入验证码"));

    // Fetches the picture and shows it; a failed fetch shows "验证码获取失败"
    // and leaves the image box empty.
    void RefreshPicture();
    // The confirmed text without spaces; empty until confirmed.
    const std::string& Answer() const { return answer_; }

    QLabel* imageBox() const { return imageBox_; }
    QLineEdit* edit() const { return edit_; }
    QPushButton* confirmButton() const { return confirmButton_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CaptchaSource source_;
    std::string answer_;
    bool fetching_ = false;
    QLabel* imageBox_;
    QLineEdit* edit_;
    QPushButton* confirmButton_;
};

// "请输入提取密码": an edit box and "确  定". Modal over its owner.
class PasswordPrompt : public QDialog {
    Q_OBJECT

public:
    explicit PasswordPrompt(QWidget* owner);

    const std::string& Answer() const { return answer_; }
    QLineEdit* edit() const { return edit_; }
    QPushButton* confirmButton() const { return confirmButton_; }

private:
    std::string answer_;
    QLineEdit* edit_;
    QPushButton* confirmButton_;
};

// Runs a prompt to its end. The answer (spaces removed) when the user
// confirmed, nothing when the prompt was closed.
std::optional<std::string> RunCaptchaPrompt(QWidget* owner, CaptchaSource source,
                                            const QString& title = QStringLiteral("请输入验证码"));
std::optional<std::string> RunPasswordPrompt(QWidget* owner);

}  // namespace corvane::gui
