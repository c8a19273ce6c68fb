// The outgoing HTTP client: URL targets, request heads, the reply parser on
// bytes, and whole exchanges with a small server on 127.0.0.1 that answers,
// stays silent or sends too much. Every wait is bounded.
#include "http/http_client.h"

#include "runtime/upnp_string.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

// A loopback server for one connection at a time: reads a request head
// (and a body of its Content-Length), then sends reply and closes; with no
// reply it holds the connection silently until stopped.
struct loop_peer {
    int listen_fd = -1;
    int port = 0;
    std::string reply;
    std::atomic<int> accepted{0};
    std::atomic<bool> stopping{false};
    std::mutex lock;
    std::string request;
    std::thread thread;

    explicit loop_peer(std::string answer) : reply(std::move(answer))
    {
        listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_fd, 8) != 0 ||
            getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        port = ntohs(a.sin_port);
        thread = std::thread([this] { run(); });
    }
    ~loop_peer()
    {
        stopping = true;
        shutdown(listen_fd, SHUT_RDWR);
        if (thread.joinable())
            thread.join();
        close(listen_fd);
    }
    std::string url(const std::string& path = "/") const
    {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    std::string seen()
    {
        std::lock_guard<std::mutex> hold(lock);
        return request;
    }

    void run()
    {
        for (;;) {
            int c = accept(listen_fd, nullptr, nullptr);
            if (c < 0)
                return;
            accepted++;
            serve(c);
            close(c);
        }
    }
    void serve(int c)
    {
        timeval tv{5, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string got = read_request(c);
        {
            std::lock_guard<std::mutex> hold(lock);
            request = got;
        }
        if (reply.empty()) {
            for (int i = 0; i < 1000 && !stopping; i++)   // silent, at most 10 s
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return;
        }
        for (size_t sent = 0; sent < reply.size();) {
            ssize_t n = send(c, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += size_t(n);
        }
    }
    static std::string read_request(int c)
    {
        std::string got;
        char b[2048];
        size_t want = std::string::npos;
        while (got.size() < (1 << 20)) {
            size_t end = got.find("\r\n\r\n");
            if (end != std::string::npos && want == std::string::npos) {
                size_t cl = got.find("Content-Length: ");
                want = end + 4 + (cl != std::string::npos && cl < end ? size_t(atol(got.c_str() + cl + 16)) : 0);
            }
            if (want != std::string::npos && got.size() >= want)
                break;
            ssize_t n = recv(c, b, sizeof b, 0);
            if (n <= 0)
                break;
            got.append(b, size_t(n));
        }
        return got;
    }
};

std::string body_text(upnp_string* s)
{
    std::string out = s ? std::string(s->text, size_t(s->length)) : "<null>";
    upnp_string_free(s);
    return out;
}

struct parse_result {
    int state;
    std::string body;
};

parse_result parse(const std::string& bytes, int closed)
{
    upnp_string* body = reinterpret_cast<upnp_string*>(1);
    int state = HTTP_reply_parse(bytes.data(), bytes.size(), closed, &body);
    return {state, body_text(body)};
}

}  // namespace

// ---- URLs and request heads ----------------------------------------------

struct target_case {
    const char* url;
    int ok;
    const char* host;
    int port;
};
static const target_case target_cases[] = {
    {"http://192.168.1.20:8080/desc.xml", 1, "192.168.1.20", 8080},
    {"http://example.org/x", 1, "example.org", 80},
    {"http://example.org", 1, "example.org", 80},
    {"ftp://files.example.org/a", 1, "files.example.org", 21},   // only the port follows from ftp
    {"http://user:secret@10.0.0.1:81/p", 1, "10.0.0.1", 81},    // the user part is not the host
    {"http://h:70000/", 1, "h", 70000 & 0xFFFF},
    {"http://h:/", 1, "h", 0},
    {"https://example.org/", 0, "", 0},
    {"HTTP://example.org/", 0, "", 0},
    {"http:///x", 0, "", 0},
    {"http://user@/x", 0, "", 0},
    {"http://a b/", 0, "", 0},
    {"http://host\r\nX-Evil: 1/", 0, "", 0},
};

TEST(HttpClient, SplitsTheConnectTargetFromTheUrl)
{
    for (const target_case& c : target_cases) {
        SCOPED_TRACE(c.url);
        char host[64] = "unchanged";
        int32_t port = -1;
        ASSERT_EQ(c.ok, HTTP_url_target(c.url, host, sizeof host, &port));
        if (c.ok) {
            EXPECT_STREQ(c.host, host);
            EXPECT_EQ(c.port, port);
        }
    }
    char host[4];
    int32_t port = 0;
    EXPECT_EQ(0, HTTP_url_target("http://longname/", host, sizeof host, &port));   // never cut
    EXPECT_EQ(0, HTTP_url_target(nullptr, host, sizeof host, &port));
}

TEST(HttpClient, BuildsTheGetHeadWithTheHostAsTheUrlSpellsIt)
{
    char head[1024];
    ASSERT_EQ(1, HTTP_build_request(HTTP_KIND_GET, "http://user@10.0.0.1:81/dir/desc.xml", nullptr, 0, head,
                                    sizeof head));
    EXPECT_STREQ("GET /dir/desc.xml HTTP/1.1\r\nAccept: */*\r\nHost: user@10.0.0.1:81\r\n"
                 "Connection: Keep-Alive\r\nUSER-AGENT: Velmora User-Agent DLNADOC/1.50\r\n\r\n",
                 head);
    ASSERT_EQ(1, HTTP_build_request(HTTP_KIND_GET, "http://10.0.0.1", nullptr, 0, head, sizeof head));
    EXPECT_EQ(0, strncmp("GET / HTTP/1.1\r\n", head, 16));
}

TEST(HttpClient, BuildsThePostHeadAndRefusesOneWithoutPath)
{
    char head[1024];
    ASSERT_EQ(1, HTTP_build_request(HTTP_KIND_POST, "http://10.0.0.1:80/ctl", "\"urn:x#Browse\"", 12, head,
                                    sizeof head));
    EXPECT_STREQ("POST /ctl HTTP/1.1\r\nAccept: */*\r\nUSER-AGENT: Velmora User-Agent DLNADOC/1.50\r\n"
                 "Host: 10.0.0.1:80\r\nSOAPACTION: \"urn:x#Browse\"\r\nCONTENT-TYPE:  text/xml; "
                 "charset=\"utf-8\"\r\nContent-Length: 12\r\nConnection: Keep-Alive\r\n\r\n",
                 head);
    EXPECT_EQ(0, HTTP_build_request(HTTP_KIND_POST, "http://10.0.0.1", "a", 0, head, sizeof head));
    EXPECT_EQ(0, HTTP_build_request(3, "http://10.0.0.1/x", nullptr, 0, head, sizeof head));
}

TEST(HttpClient, RefusesAHeadThatWouldBeCutOrCarryInjectedLines)
{
    char head[1024];
    std::string long_url = "http://10.0.0.1/" + std::string(1100, 'a');
    EXPECT_EQ(0, HTTP_build_request(HTTP_KIND_GET, long_url.c_str(), nullptr, 0, head, sizeof head));
    EXPECT_EQ(0, HTTP_build_request(HTTP_KIND_POST, "http://10.0.0.1/x", "a\r\nX-Evil: 1", 0, head, sizeof head));
    EXPECT_EQ(0, HTTP_build_request(HTTP_KIND_GET, "http://10.0.0.1/x\nX", nullptr, 0, head, sizeof head));
}

TEST(HttpClient, UserAgentIsCutAt127BytesAndRefusesLineBreaks)
{
    char agent[256];
    HTTP_set_user_agent(std::string(200, 'u').c_str());
    HTTP_get_user_agent(agent, sizeof agent);
    EXPECT_EQ(std::string(127, 'u'), agent);
    HTTP_set_user_agent("Bad\r\nX-Evil: 1");
    HTTP_get_user_agent(agent, sizeof agent);
    EXPECT_EQ(std::string(127, 'u'), agent);
    HTTP_set_user_agent("Velmora User-Agent DLNADOC/1.50");
    HTTP_get_user_agent(agent, sizeof agent);
    EXPECT_STREQ("Velmora User-Agent DLNADOC/1.50", agent);
}

// ---- The reply parser ----------------------------------------------------

struct reply_case {
    const char* name;
    std::string bytes;
    int closed;
    int state;
    const char* body;
};

TEST(HttpClientReply, FramesTheBodyByLengthChunksOrClose)
{
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const reply_case cases[] = {
        {"length", ok + "Content-Length: 5\r\n\r\nhello world", 0, HTTP_REPLY_DONE, "hello"},
        {"length not yet", ok + "Content-Length: 5\r\n\r\nhel", 0, HTTP_REPLY_MORE, "<null>"},
        {"length cut by close", ok + "Content-Length: 5\r\n\r\nhel", 1, HTTP_REPLY_DONE, "hel"},
        {"length in any case", ok + "content-LENGTH:3\r\n\r\nabc", 0, HTTP_REPLY_DONE, "abc"},
        {"chunked", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;x=1\r\n world\r\n0\r\n\r\n", 0,
         HTTP_REPLY_DONE, "hello world"},
        {"chunked not yet", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhel", 0, HTTP_REPLY_MORE, "<null>"},
        {"chunked cut by close", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhel", 1, HTTP_REPLY_DONE, "hel"},
        {"chunk size line without digits ends", ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", 0,
         HTTP_REPLY_DONE, ""},
        {"close waits for the end", ok + "Connection: close\r\n\r\nabc", 0, HTTP_REPLY_MORE, "<null>"},
        {"close read to the end", ok + "Connection: close\r\n\r\nabc", 1, HTTP_REPLY_DONE, "abc"},
        {"no framing gives null", ok + "Server: x\r\n\r\nabc", 0, HTTP_REPLY_DONE, "<null>"},
        {"zero length is no framing", ok + "Content-Length: 0\r\n\r\n", 0, HTTP_REPLY_DONE, "<null>"},
        {"interim skipped", "HTTP/1.1 100 Continue\r\n\r\n" + ok + "Content-Length: 2\r\n\r\nok", 0,
         HTTP_REPLY_DONE, "ok"},
        {"interim alone", "HTTP/1.1 100 Continue\r\n\r\n", 0, HTTP_REPLY_MORE, "<null>"},
        {"head not ended", "HTTP/1.1 200 OK\r\nContent-Len", 0, HTTP_REPLY_MORE, "<null>"},
        {"closed before a head", "HTTP/1.1 200 OK\r\n", 1, HTTP_REPLY_NO_HEAD, "<null>"},
        {"error page is a body", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope", 0, HTTP_REPLY_DONE,
         "nope"},
        {"huge length waits", ok + "Content-Length: 99999999999999999999999\r\n\r\nab", 0, HTTP_REPLY_MORE,
         "<null>"},
    };
    for (const reply_case& c : cases) {
        SCOPED_TRACE(c.name);
        parse_result r = parse(c.bytes, c.closed);
        EXPECT_EQ(c.state, r.state);
        EXPECT_EQ(c.body, r.body);
    }
}

TEST(HttpClientReply, ChunkedBodyKeepsItsBytesAcrossEveryCut)
{
    std::string reply = std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nab") + std::string(1, '\0') +
            "\r\n2\r\ncd\r\n0\r\n\r\n";
    size_t head = reply.find("\r\n\r\n") + 4;
    for (size_t cut = head; cut < reply.size() - 2; cut++) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(HTTP_REPLY_MORE, parse(reply.substr(0, cut), 0).state);
    }
    parse_result whole = parse(reply, 0);
    EXPECT_EQ(HTTP_REPLY_DONE, whole.state);
    EXPECT_EQ(std::string("ab\0cd", 5), whole.body);
}

// ---- Exchanges over 127.0.0.1 -------------------------------------------

TEST(HttpClientTalk, GetsTheBodyAndSendsTheRequestHead)
{
    loop_peer peer("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n<root/>\r\n\r\n");
    ASSERT_GT(peer.port, 0);
    EXPECT_EQ("<root/>\r\n\r\n", body_text(HTTP_get(peer.url("/desc.xml").c_str())));
    std::string seen = peer.seen();
    EXPECT_EQ(0u, seen.find("GET /desc.xml HTTP/1.1\r\n"));
    EXPECT_NE(std::string::npos, seen.find("Host: 127.0.0.1:" + std::to_string(peer.port) + "\r\n"));
}

TEST(HttpClientTalk, SkipsAnInterimAnswerAndPostsTheBody)
{
    loop_peer peer("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nConnection: close\r\n\r\ndone");
    ASSERT_GT(peer.port, 0);
    upnp_string* reply = HTTP_talk(HTTP_KIND_POST, peer.url("/ctl").c_str(), "\"urn:x#A\"", "<body/>");
    EXPECT_EQ("done", body_text(reply));
    std::string seen = peer.seen();
    EXPECT_NE(std::string::npos, seen.find("SOAPACTION: \"urn:x#A\"\r\n"));
    EXPECT_EQ("<body/>", seen.substr(seen.find("\r\n\r\n") + 4));
}

TEST(HttpClientTalk, GivesUpOnAPeerThatAcceptsAndNeverAnswers)
{
    loop_peer peer("");
    ASSERT_GT(peer.port, 0);
    HTTP_client_limits limits = {1000, 300, 0};
    EXPECT_EQ(nullptr, HTTP_talk_limited(HTTP_KIND_GET, peer.url().c_str(), nullptr, nullptr, &limits));
    EXPECT_EQ(1, peer.accepted.load());
}

TEST(HttpClientTalk, DropsAReplyOverItsCapWhole)
{
    std::string big(100 * 1024, 'x');
    loop_peer peer("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big);
    ASSERT_GT(peer.port, 0);
    HTTP_client_limits small = {0, 0, 64 * 1024};
    EXPECT_EQ(nullptr, HTTP_talk_limited(HTTP_KIND_GET, peer.url().c_str(), nullptr, nullptr, &small));
    HTTP_client_limits roomy = {0, 0, 256 * 1024};
    EXPECT_EQ(big, body_text(HTTP_talk_limited(HTTP_KIND_GET, peer.url().c_str(), nullptr, nullptr, &roomy)));
}

TEST(HttpClientTalk, DropsAnEndlessReplyWithoutLength)
{
    std::string flood = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(300 * 1024, 'y');
    loop_peer peer(flood);
    ASSERT_GT(peer.port, 0);
    HTTP_client_limits limits = {0, 0, 64 * 1024};
    EXPECT_EQ(nullptr, HTTP_talk_limited(HTTP_KIND_GET, peer.url().c_str(), nullptr, nullptr, &limits));
}

TEST(HttpClientTalk, FailsCleanlyWithoutAPeer)
{
    EXPECT_EQ(-1, HTTP_open("http://no-such-host.invalid/desc.xml"));
    EXPECT_EQ(nullptr, HTTP_get("http://no-such-host.invalid/desc.xml"));
    EXPECT_EQ(nullptr, HTTP_get("gopher://127.0.0.1/"));
    EXPECT_EQ(nullptr, HTTP_get(nullptr));
    EXPECT_EQ(nullptr, HTTP_talk(7, "http://127.0.0.1/", nullptr, nullptr));
    int closed_port;
    {
        loop_peer gone("x");
        closed_port = gone.port;
    }
    std::string url = "http://127.0.0.1:" + std::to_string(closed_port) + "/";
    EXPECT_EQ(nullptr, HTTP_get(url.c_str()));
}
