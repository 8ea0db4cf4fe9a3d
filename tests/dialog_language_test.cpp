// Qt's own buttons and dialogs in Quenrow's window speak Korean on a system
// that names no language (this program runs with LANG=C.UTF-8 and neither
// LC_ALL nor LANGUAGE): its start-up installs Qt's translations.

#include "main_frame.h"
#include "quenrow_app.h"
#include "quenrow_doc.h"
#include "resource.h"
#include "server_fake_client.h"
#include "test_support.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <ostream>
#include <gtest/gtest.h>

// Texts in failure messages as text.
static void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

class DialogLanguage : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.filePath("settings"));
        qputenv("QUENROW_STATE_DIR", QFile::encodeName(m_dir.filePath("state")));
    }
    void TearDown() override { qunsetenv("QUENROW_STATE_DIR"); }

    QTemporaryDir m_dir;
};

// Runs open() and, while the modal window it opens runs, hands that window to
// look() and then closes it with reject().
template <typename Window>
bool LookAtModal(const std::function<void()>& open, const std::function<void(Window*)>& look)
{
    bool seen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* window = qobject_cast<Window*>(QApplication::activeModalWidget());
        if (!window || seen)
            return;
        seen = true;
        look(window);
        window->reject();
    });
    poll.start(20);
    // Closes whatever opened in the meantime, so that a failure never hangs the test.
    QTimer::singleShot(10000, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    open();
    return seen;
}

QStringList ButtonTexts(const QList<QAbstractButton*>& buttons)
{
    QStringList texts;
    for (const QAbstractButton* b : buttons)
        texts << b->text();
    texts.sort();
    return texts;
}

TEST_F(DialogLanguage, QuestionBeforeClosingHasKoreanButtons)
{
    CQuenrowApp app(0);
    ASSERT_TRUE(app.InitInstance());
    FakeClient client;
    ASSERT_TRUE(client.Login(app.Document()->ListenPort()));

    QStringList buttons;
    QString defaultButton;
    const bool seen = LookAtModal<QMessageBox>([&] { app.MainFrame()->close(); },
                                               [&](QMessageBox* box) {
                                                   buttons = ButtonTexts(box->buttons());
                                                   defaultButton = box->defaultButton()->text();
                                               });
    ASSERT_TRUE(seen) << "no question before closing with a user online";
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("아니요(&N)"), QStringLiteral("예(&Y)")}));
    EXPECT_EQ(defaultButton, QStringLiteral("예(&Y)"));
    // Closed with Esc's answer, No: the server keeps serving.
    EXPECT_TRUE(app.MainFrame()->isVisible());
}

TEST_F(DialogLanguage, SaveAsDialogIsInKorean)
{
    CQuenrowApp app(0);
    ASSERT_TRUE(app.InitInstance());

    QString title;
    QStringList buttons;
    const bool seen = LookAtModal<QFileDialog>([&] { app.MainFrame()->Action(CMD_FILE_SAVE_AS)->trigger(); },
                                               [&](QFileDialog* dialog) {
                                                   title = dialog->windowTitle();
                                                   const auto* box = dialog->findChild<QDialogButtonBox*>();
                                                   if (box)
                                                       buttons = ButtonTexts(box->buttons());
                                               });
    ASSERT_TRUE(seen) << "Save As opened no file dialog";
    EXPECT_EQ(title, QStringLiteral("다른 이름으로 저장"));
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("저장(&S)"), QStringLiteral("취소")}));
}

} // namespace
