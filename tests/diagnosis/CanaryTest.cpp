// Puts secrets into everything that an application passes to the library, and makes everything
// fail. Then no log line, no error text and no record may contain one. The servers repeat the
// request in their answers, as many error pages do.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>

#include "VexIMLib/VexIMLib.h"
#include "support/Certificates.h"
#include "support/Completions.h"
#include "support/Describe.h"
#include "support/Eventually.h"
#include "support/LivePeer.h"
#include "support/LogCapture.h"
#include "support/ScriptedServer.h"
#include "support/TemporaryFolder.h"

using namespace vexim;
using namespace vexim::testing;

namespace {

constexpr const char* kAll = "c4n4ry";  // part of each secret

/// All texts of an error: its description, its user information, and its underlying errors.
std::string textOf(const Value& value) {
    if (const auto error = value.as<Error>()) {
        Value information = error->userInfo();
        // A refusal contains the refused URL, with the query that the application gave it, under
        // this key and nowhere else.
        if (error->domain() == kURLErrorDomain && error->code() == -1011 &&
            information.asDictionary()) {
            Dictionary others = *information.asDictionary();
            const std::string url = others.get(kFailingURLKey).asString().value_or("");
            others.set(kFailingURLKey, url.substr(0, url.find('?')));
            information = others;
        }
        return error->localizedDescription() + " " + textOf(information);
    }
    std::string text;
    if (const Dictionary* dictionary = value.asDictionary()) {
        for (const auto& [key, entry] : *dictionary)
            text += std::string(key) + " " + textOf(entry) + " ";
    } else if (const Array* array = value.asArray()) {
        for (const Value& entry : *array) text += textOf(entry) + " ";
    } else {
        text = value.description();
    }
    return text;
}

class CanaryTest : public ::testing::Test {
protected:
    enum class Login { Accept, Refuse, RefuseNamespace, Page, HangUp };

    CanaryTest() : server([this](ScriptedServer::Connection& connection) { serve(connection); }) {
        std::ofstream(file) << "bytes";
    }

    /// Repeats the whole request, like an error page.
    void serve(ScriptedServer::Connection& connection) {
        const auto head = connection.readHead();
        if (!head) return;
        note(*head);
        const std::string page = "<html>You asked for " + head->head + "</html>";
        if (head->header("Upgrade").empty() &&
            head->target.find("transport=") == std::string::npos) {
            connection.answer(400, page, "Connection: close\r\n");
            return;
        }
        LivePeer peer(connection, *head);
        switch (login) {
            case Login::HangUp: return;
            case Login::Page: connection.answer(403, page, "Connection: close\r\n"); return;
            case Login::RefuseNamespace:
                if (!peer.open() || !peer.readText()) return;
                peer.sendText("44/chat,{\"message\":\"not you\"}");
                return peer.waitForClose();
            case Login::Refuse:
            case Login::Accept: break;
        }
        if (!peer.join()) return;
        peer.emit("login", login == Login::Accept ? R"({"success":true,"id":"u1"})"
                                                  : R"({"success":false,"error":403})");
        peer.waitForClose();
    }
    /// Records the secrets that the library makes itself: the signatures that it sent.
    void note(const WireRequest& request) {
        const std::lock_guard lock(mutex);
        sent += request.head;
        if (const auto sign = request.header("X-VX-Request-Sign"); !sign.empty())
            signatures.insert(sign.substr(0, sign.find(',')));
        const std::string head = percentDecode(request.head);
        if (const auto at = head.find("\"sign\":\""); at != std::string::npos)
            signatures.insert(head.substr(at + 8, 32));
    }

    void hear(const ErrorPtr& error) {
        if (error) said.push_back(textOf(Value(error)));
    }
    VXIMBooleanCompletion flag() {
        // at most once, because the service never answers some logins
        return atMostOnce([this](bool, const ErrorPtr& error) {
            hear(error);
            ++answers;
        });
    }
    /// Waits for one more answer, or for an error of the connection's.
    template <class Start>
    void run(Start start) {
        const int before = answers;
        start();
        ASSERT_TRUE(eventually([&] { return answers > before; }));
    }

    std::shared_ptr<VXIMClient> makeClient(const std::string& url) {
        auto configuration = VXIMClientConfiguration::defaultConfiguration();
        configuration->setAppId("app");
        configuration->setClientKey("c4n4ry-key");
        configuration->setInstallationId("c4n4ry-installation");
        configuration->setSocketURL(URL::parse(url));
        configuration->setAutoReconnect(false);
        configuration->setShouldLog(true);
        configuration->dictionary().set("extraHeaders",
                                        Dictionary{{"Authorization", "Bearer c4n4ry-header"}});
        configuration->dictionary().set("joinPayload", Data("c4n4ry-wrong"));
        configuration->dictionary().set("path", "/socket.io/ c4n4ry-path");
        auto client = VXIMClient::clientWithConfiguration(configuration);
        NotificationCenter::defaultCenter().addObserver(
            client, VXIMClientConnectionErrorNotification, client.get(),
            [this](const Notification& heard) {
                said.push_back(textOf(heard.userInfo->get("data")));
                ++answers;
            });
        clients.push_back(client);
        return client;
    }
    void logInWithEverything(const std::shared_ptr<VXIMClient>& client) {
        run([&] { client->loginWithUserId("c4n4ry-user", flag()); });
        run([&] { client->loginWithUsername("name", "c4n4ry-password", flag()); });
        run([&] { client->loginWithPhoneNumber("0123", "c4n4ry-code", flag()); });
        run([&] {
            client->loginWithThirdPartyOAuth(Dictionary{{"token", "c4n4ry-oauth"}}, flag());
        });
    }
    std::shared_ptr<VXIMMessage> picture(const std::string& url) {
        return VXIMMessage::initWithPayloadDictionary(
            {{"content", Dictionary{{"media", 1}, {"body", url}}}});
    }
    /// Starts a download. Failed ones are tried again after seconds, so the test waits for all of
    /// them together.
    void download(const std::string& url, const std::string& to) {
        ++downloads;
        picture(url)->downloadAttachment(to, {}, once([this](const Value&, const ErrorPtr& error) {
                                             hear(error);
                                             --downloads;
                                         }));
    }

    void expectNothingHolds(const std::string& text, const char* what) {
        EXPECT_EQ(text.find(kAll), std::string::npos) << what << ": " << text;
        const std::lock_guard lock(mutex);
        for (const auto& signature : signatures)
            EXPECT_EQ(text.find(signature), std::string::npos) << what << ": " << text;
    }

    std::mutex mutex;
    std::string sent;
    std::set<std::string> signatures;
    std::atomic<Login> login{Login::Accept};
    const TemporaryFolder folder{"c4n4ry-folder"};
    const std::string file = folder / "c4n4ry-file.png";
    LogCapture log;
    std::vector<std::shared_ptr<VXIMClient>> clients;
    std::vector<std::string> said;  // the texts of all errors
    int answers = 0;
    int downloads = 0;
    ScriptedServer server;  // declared after what its script uses
};

}  // namespace

TEST_F(CanaryTest, NoSecretReachesALogAnErrorOrTheRecord) {
    // Logins that succeed and fail, over either transport.
    for (const Login outcome :
         {Login::Accept, Login::Refuse, Login::RefuseNamespace, Login::Page, Login::HangUp}) {
        login = outcome;
        logInWithEverything(makeClient(server.url("")));
    }
    login = Login::Page;
    const auto polling = makeClient(server.url(""));
    polling->config()->setForceWebsockets(false);
    polling->config()->setForcePolling(true);
    run([&] { polling->loginWithUsername("name", "c4n4ry-password", flag()); });
    login = Login::Accept;

    // URLs with credentials, to servers that answer and to ports where nothing listens.
    for (const auto port : {server.port(), deadPort()}) {
        const std::string authority =
            "c4n4ry-urluser:c4n4ry-urlpassword@127.0.0.1:" + std::to_string(port);
        logInWithEverything(makeClient("http://" + authority + "/?token=c4n4ry-query"));
        download("http://" + authority + "/a?token=c4n4ry-query", file);
    }
    for (const char* wrong : {"ftp://c4n4ry-urluser:c4n4ry-urlpassword@host/?c4n4ry-query",
                              "http:///?c4n4ry-query", "relative?c4n4ry-query"}) {
        run([&] { makeClient(wrong)->loginWithUserId("c4n4ry-user", flag()); });
        download(wrong, file);
    }

    // Messages and files, over a connection that works and REST that does not.
    const auto client = makeClient(server.url(""));
    run([&] { client->loginWithUserId("u1", flag()); });
    const auto text = [] { return VXIMMessage::messageWithText("c4n4ry-text"); };
    run([&] { client->sendMessageToFriend(text(), "u2", flag()); });
    run([&] {
        client->sendMessageToFriend(VXIMMessage::messageWithText("c4n4ry-text \xff"), "u2", flag());
    });
    run([&] { client->sendMessage(text(), flag()); });
    run([&] { client->sendSystemMessageToAllUsers(text(), flag()); });
    client->sendSystemMessage(text(), {}, flag());  // to nobody: only logged
    for (const auto& path : {file, std::string(folder / "c4n4ry-missing.png")}) {
        const auto message = VXIMMessage::messageWithImageFileAtPath(path);
        run([&] { client->sendSystemMessageToUser(message, "u2", flag()); });
    }
    download(server.url("/picture.png?token=c4n4ry-query"), "/c4n4ry-nowhere/c4n4ry-file");
    run([&] {
        VXIMUser::userWithId("u1")->updateAttributes({{"secret", "c4n4ry-attribute"}}, flag());
    });
    try {
        VXIMUser::userWithId("u1")->updateAttributes({{"secret", "c4n4ry-attribute \xff"}}, flag());
    } catch (const Exception& raised) {
        said.emplace_back(raised.what());
    }
    const auto query = VXIMQuery::query();
    query->whereAttribute("secret", "c4n4ry-query");
    run([&] {
        query->findUserWithBlock(once([this](const auto&, const ErrorPtr& error) {
            hear(error);
            ++answers;
        }));
    });

    // Refused certificates.
    ScriptedServer untrusted([](ScriptedServer::Connection&) {},
                             CertificateAuthority::selfSigned());
    logInWithEverything(makeClient(untrusted.url("")));
    download(untrusted.url("/a?token=c4n4ry-query"), file);
    const auto blind = makeClient(untrusted.url(""));
    blind->config()->dictionary().set("caFile", file);
    run([&] { blind->loginWithUserId("c4n4ry-user", flag()); });

    // A proxy that refuses and repeats the request.
    ::setenv(
        "http_proxy",
        ("http://c4n4ry-proxyuser:c4n4ry-proxypassword@127.0.0.1:" + std::to_string(server.port()))
            .c_str(),
        1);
    logInWithEverything(makeClient("http://im.example"));
    ::unsetenv("http_proxy");

    ASSERT_TRUE(eventually([&] { return downloads == 0; }));

    // Every secret was really sent …
    {
        const std::lock_guard lock(mutex);
        const std::string wire = percentDecode(sent);
        for (const char* secret :
             {"c4n4ry-password", "c4n4ry-code", "c4n4ry-oauth", "c4n4ry-header", "c4n4ry-query"}) {
            EXPECT_NE(wire.find(secret), std::string::npos) << secret << " was never sent";
        }
        EXPECT_FALSE(signatures.empty());
    }
    const auto lines = log.lines();
    EXPECT_GT(lines.size(), 100u);
    EXPECT_GT(said.size(), 40u);
    // … and none was reported.
    for (const auto& line : lines) expectNothingHolds(line, "a line of the log");
    for (const auto& error : said) expectNothingHolds(error, "an error");
    for (const auto& each : clients) {
        expectNothingHolds(each->diagnose().text(), "the record");
        expectNothingHolds(each->diagnose().json(), "the record's JSON");
    }
}
