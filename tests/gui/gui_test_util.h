#pragma once

// Drives modal prompts, message boxes and popup menus of the real window from
// inside their own event loops.

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace corvane::guitest {

// Answers modal widgets in order: each time a new one becomes the active modal
// widget, the next step runs on it. Names of every widget seen are recorded.
class ModalScript : public QObject {
public:
    using Action = std::function<void(QWidget*)>;

    ModalScript() {
        connect(&poll_, &QTimer::timeout, this, [this] { Poll(); });
        poll_.start(5);
    }

    // Runs action on the next modal widget, once ready (when given) holds for
    // it; expectedName is checked against its objectName.
    ModalScript& Then(const QString& expectedName, Action action,
                      std::function<bool(QWidget*)> ready = {}) {
        steps_.push_back({expectedName, std::move(action), std::move(ready)});
        return *this;
    }
    // Ready once the captcha prompt shows its picture.
    static bool HasPicture(QWidget* prompt) {
        auto* image = prompt->findChild<QLabel*>("captchaImage");
        return image && !image->pixmap().isNull();
    }

    // Fills the prompt's edit box and presses its confirm button.
    static Action Type(const QString& text) {
        return [text](QWidget* w) {
            if (auto* edit = w->findChild<QLineEdit*>()) edit->setText(text);
            for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
                if (b->text() == QStringLiteral("确  定")) {
                    b->click();
                    return;
                }
            }
        };
    }
    // Closes the widget as its close button would.
    static Action Close() {
        return [](QWidget* w) {
            if (auto* dialog = qobject_cast<QDialog*>(w)) {
                dialog->reject();
            } else {
                w->close();
            }
        };
    }
    // Keeps the box's caption and text, then presses the button with that text.
    Action Press(const QString& buttonText) {
        return [this, buttonText](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                captions.push_back(box->windowTitle());
                texts.push_back(box->text());
                icons.push_back(box->icon());
                for (QAbstractButton* button : box->buttons()) {
                    if (button->text() != buttonText) continue;
                    buttonTexts.push_back(button->text());
                    button->click();
                    return;
                }
            }
            Close()(w);
        };
    }
    // Keeps the box's caption and text, then presses its only button.
    Action Record() {
        return [this](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box) {
                captions.push_back(box->windowTitle());
                texts.push_back(box->text());
                icons.push_back(box->icon());
                if (!box->buttons().isEmpty()) {
                    buttonTexts.push_back(box->buttons().first()->text());
                    box->buttons().first()->click();
                    return;
                }
            }
            Close()(w);
        };
    }

    bool Done() const { return steps_.empty(); }
    std::vector<QString> seen;        // objectNames of the modal widgets handled
    std::vector<QString> mismatches;  // "expected/actual" of steps that met another widget
    std::vector<QString> captions, texts, buttonTexts;
    std::vector<QMessageBox::Icon> icons;
    int unexpected = 0;  // modal widgets met after the last step (closed)

private:
    struct Step {
        QString name;
        Action action;
        std::function<bool(QWidget*)> ready;
    };

    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal->property("scripted").toBool()) return;
        if (!steps_.empty() && steps_.front().ready && modal->objectName() == steps_.front().name &&
            !steps_.front().ready(modal)) {
            return;
        }
        modal->setProperty("scripted", true);
        seen.push_back(modal->objectName());
        if (steps_.empty()) {
            ++unexpected;
            Close()(modal);
            return;
        }
        Step step = std::move(steps_.front());
        steps_.pop_front();
        if (!step.name.isEmpty() && step.name != modal->objectName()) {
            mismatches.push_back(step.name + "/" + modal->objectName());
        }
        step.action(modal);
    }

    QTimer poll_;
    std::deque<Step> steps_;
};

// Chooses the item with the given id (0: none) of the next popup menu, after
// recording which items were enabled.
class MenuChoice : public QObject {
public:
    explicit MenuChoice(int id) : id_(id) {
        connect(&poll_, &QTimer::timeout, this, [this] { Poll(); });
        poll_.start(5);
    }
    bool shown = false;
    std::vector<std::pair<QString, bool>> items;  // text and enabled
    std::function<void()> whileOpen;              // runs before the choice is made

    bool Enabled(const QString& text) const {
        for (const auto& [t, on] : items)
            if (t == text) return on;
        return false;
    }

private:
    void Poll() {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible()) return;
        poll_.stop();
        shown = true;
        QAction* chosen = nullptr;
        for (QAction* a : menu->actions()) {
            items.emplace_back(a->text(), a->isEnabled());
            if (a->data().toInt() == id_) chosen = a;
        }
        if (whileOpen) whileOpen();
        if (id_ == 0 || !chosen) {
            menu->close();
            return;
        }
        menu->setActiveAction(chosen);
        QTest::keyClick(menu, Qt::Key_Return);
    }

    int id_;
    QTimer poll_;
};

// Right-clicks row (from 1) of a list the way a user does: the button is
// released over the row.
inline void RightClickRow(QListWidget* list, int row) {
    const QRect r = list->visualItemRect(list->item(row - 1));
    QTest::mouseRelease(list->viewport(), Qt::RightButton, {}, r.center());
}
inline void RightClickRow(QTreeWidget* tree, int row) {
    const QRect r = tree->visualItemRect(tree->topLevelItem(row - 1));
    QTest::mouseRelease(tree->viewport(), Qt::RightButton, {}, r.center());
}

inline QStringList Texts(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

}  // namespace corvane::guitest
