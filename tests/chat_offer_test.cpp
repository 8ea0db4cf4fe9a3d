// "파일 받기 전에 묻기": a chat window against a fake peer that offers files.
#include "chat_support.h"
#include "client_settings.h"
#include "file_offer.h"
#include "file_protocol.h"
#include "talk_dlg.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

namespace {

using namespace std::chrono_literals;

// Takes the file URLs that QDesktopServices::openUrl would hand to the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "Open"); }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;
public slots:
    void Open(const QUrl& url) { urls << url; }
};

class FileOfferTest : public ChatTest {
protected:
    void SetUp() override
    {
        ChatTest::SetUp();
        ClientSettings::SetAskBeforeReceiving(true);
    }
    void TearDown() override
    {
        ClientSettings::SetAskBeforeReceiving(false);
        ChatTest::TearDown();
    }

    static bool Listens(std::uint16_t port)
    {
        Socket s = Socket::CreateTcp();
        return s.Connect(LoopbackAddress(port), 2s);
    }
    static QPushButton* Button(const CMessengerDlg* dlg, const char* name)
    {
        auto* button = dlg->TalkPanel()->findChild<QPushButton*>(QLatin1String(name));
        return button && button->isVisibleTo(dlg->TalkPanel()) ? button : nullptr;
    }
    // The boxes so far, to tell why a receiver did not answer.
    std::string BoxesText()
    {
        std::string text;
        for (const BoxRequest& box : m_boxes->Boxes())
            text += (box.caption + QLatin1Char('\t') + box.text + QLatin1Char('\n')).toStdString();
        return text;
    }
    static QString RowText(const CMessengerDlg* dlg)
    {
        for (const QLabel* label : dlg->TalkPanel()->findChildren<QLabel*>(QStringLiteral("fileRowText")))
            if (label->isVisibleTo(dlg->TalkPanel()))
                return label->text();
        return {};
    }
    // The peer's side of one file connection: name, the receiver's size, the rest.
    static bool SendFile(std::uint16_t port, std::u16string_view name, const QByteArray& content)
    {
        Socket s = ConnectToLoopback(port);
        s.SetTimeouts(10s, 10s);
        const auto field = EncodeFileName(name);
        if (!s.Valid() || !field || !s.SendAll(field->data(), field->size()))
            return false;
        std::array<std::uint8_t, FILE_SIZE_BYTES> existing{};
        for (std::size_t got = 0; got < existing.size();) {
            const long n = s.RecvSome(existing.data() + got, existing.size() - got);
            if (n <= 0)
                return false;
            got += static_cast<std::size_t>(n);
        }
        if (DecodeFileSize(existing) != 0)
            return false;
        const auto size = EncodeFileSize(static_cast<std::int32_t>(content.size()));
        return s.SendAll(size.data(), size.size()) && s.SendAll(content.constData(), content.size());
    }
};

TEST(FileSizeText, CountsInKilobytesMegabytesAndGigabytes)
{
    const struct {
        qint64 bytes;
        const char* text;
    } cases[] = {{0, "0.0 KB"},         {1536, "1.5 KB"},          {1024 * 1024 - 1024, "1023.0 KB"},
                 {1024 * 1024, "1.0 MB"}, {15 * 1024 * 1024 / 2, "7.5 MB"}, {5LL * 1024 * 1024 * 1024 / 2, "2.5 GB"}};
    for (const auto& c : cases)
        EXPECT_EQ(FileSizeText(c.bytes), QLatin1String(c.text)) << c.bytes;
}

TEST_F(FileOfferTest, NothingListensUntilAcceptedThenTheFileArrivesAndOpens)
{
    OpenChat chat = OpenInvitee();
    ASSERT_TRUE(chat.hello);
    const std::uint16_t filePort = FilePort(chat.hello->code);
    ASSERT_TRUE(chat.peer.Send(u"", CHAT_FILE_OFFER));
    ASSERT_TRUE(WaitUntil([&] { return Button(chat.dlg, "acceptFile") != nullptr; }));
    EXPECT_NE(Button(chat.dlg, "refuseFile"), nullptr);
    EXPECT_TRUE(LogLines(chat.dlg).last().startsWith(QStringLiteral("127.0.0.1 님이 파일을 보내려고 합니다")))
        << LogLines(chat.dlg).last().toStdString();
    // No answer and no listener while the user has not chosen.
    EXPECT_FALSE(chat.peer.Next(1500ms));
    EXPECT_FALSE(Listens(filePort));
    EXPECT_TRUE(chat.dlg->OfferPrompt()->Waiting());

    Button(chat.dlg, "acceptFile")->click();
    ASSERT_EQ(chat.peer.Next(), (ChatRecord{u"", CHAT_FILE_ACCEPT})) << BoxesText();
    EXPECT_EQ(Button(chat.dlg, "acceptFile"), nullptr);
    EXPECT_TRUE(LogLines(chat.dlg).contains(QStringLiteral("파일 전송 요청이 왔습니다")));

    const QByteArray content(3000, 'x');
    ASSERT_TRUE(SendFile(filePort, u"got.txt", content));
    ASSERT_TRUE(WaitUntil([&] { return Button(chat.dlg, "openFile") != nullptr; }, 20s));
    EXPECT_EQ(LogLines(chat.dlg).last(), QStringLiteral("got.txt파일을 모두 다운로드 하였음!"));
    EXPECT_EQ(RowText(chat.dlg), QStringLiteral("got.txt (2.9 KB)"));

    UrlCatcher catcher;
    Button(chat.dlg, "openFile")->click();
    Button(chat.dlg, "openFileFolder")->click();
    const QString path = QFileInfo(QStringLiteral("got.txt")).absoluteFilePath();
    EXPECT_EQ(catcher.urls, (QList<QUrl>{QUrl::fromLocalFile(path), QUrl::fromLocalFile(QDir::currentPath())}));
    EXPECT_TRUE(m_boxes->Boxes().empty());
}

TEST_F(FileOfferTest, RefusedOrUnansweredForFiveMinutesTheOfferGetsATextAndNoListener)
{
    const struct {
        const char* how;
        bool byButton;
    } cases[] = {{"거절", true}, {"five minutes without an answer", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        OpenChat chat = OpenInvitee();
        ASSERT_TRUE(chat.hello);
        auto now = std::chrono::steady_clock::time_point{} + 1h;
        chat.dlg->OfferPrompt()->SetClock([&now] { return now; });
        ASSERT_TRUE(chat.peer.Send(u"", CHAT_FILE_OFFER));
        ASSERT_TRUE(WaitUntil([&] { return Button(chat.dlg, "refuseFile") != nullptr; }));
        if (c.byButton) {
            Button(chat.dlg, "refuseFile")->click();
        } else {
            now += OFFER_ANSWER_LIMIT - 1s;
            // The limit is looked at every second: two looks, still waiting.
            EXPECT_FALSE(chat.peer.Next(2100ms));
            EXPECT_TRUE(chat.dlg->OfferPrompt()->Waiting());
            now += 1s;
        }
        const ChatRecord refusal{u"파일을 받지 않았습니다: (이름 모름)", 0};
        EXPECT_EQ(chat.peer.Next(5s), refusal);
        EXPECT_FALSE(chat.dlg->OfferPrompt()->Waiting());
        EXPECT_EQ(Button(chat.dlg, "acceptFile"), nullptr);
        EXPECT_EQ(LogTexts(chat.dlg).last(), QString::fromStdU16String(refusal.text));
        EXPECT_FALSE(Listens(FilePort(chat.hello->code)));
        EXPECT_FALSE(chat.peer.Next(500ms));
        chat.dlg->close();
        ASSERT_TRUE(WaitClosed(chat.dlg));
    }
}

TEST_F(FileOfferTest, WithTheOptionOffTheOfferIsAnsweredAtOnce)
{
    ClientSettings::SetAskBeforeReceiving(false);
    OpenChat chat = OpenInvitee();
    ASSERT_TRUE(chat.peer.Send(u"", CHAT_FILE_OFFER));
    EXPECT_EQ(chat.peer.Next(), (ChatRecord{u"", CHAT_FILE_ACCEPT})) << BoxesText();
    EXPECT_TRUE(WaitForLastLine(chat.dlg, QStringLiteral("파일 전송 요청이 왔습니다")));
    EXPECT_FALSE(chat.dlg->OfferPrompt()->Waiting());
    EXPECT_EQ(Button(chat.dlg, "acceptFile"), nullptr);
}

} // namespace

#include "chat_offer_test.moc"
