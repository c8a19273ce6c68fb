// The outgoing HTTP client, with peers on 127.0.0.1; every wait is bounded.
#include "http/http_client.h"

#include "runtime/upnp_string.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string body_text(upnp_string* s)
{
    std::string out = s ? std::string(s->text, size_t(s->length)) : "<null>";
    upnp_string_free(s);
    return out;
}

const std::string AGENT = "USER-AGENT: Velmora User-Agent DLNADOC/1.50\r\n";

TEST(HttpClient, SplitsTheConnectTargetFromTheUrl)
{
    const struct { const char* url; int ok; const char* host; int port; } cases[] = {
        {"http://192.168.1.20:8080/desc.xml", 1, "192.168.1.20", 8080}, {"http://example.org", 1, "example.org", 80},
        {"ftp://files.example.org/a", 1, "files.example.org", 21},   // only the port follows from ftp
        {"http://user:secret@10.0.0.1:81/p", 1, "10.0.0.1", 81},    // the user part is not the host
        {"http://h:70000/", 1, "h", 70000 & 0xFFFF}, {"http://h:/", 1, "h", 0},
        {"http://h:99999999999999999999/", 1, "h", 0},                // too long to read: no port
        {"https://example.org/", 0, "", 0}, {"HTTP://example.org/", 0, "", 0}, {"http:///x", 0, "", 0},
        {"http://user@/x", 0, "", 0}, {"http://a b/", 0, "", 0}, {"http://host\r\nX-Evil: 1/", 0, "", 0},
    };
    for (const auto& c : cases) {
        char host[64] = "";
        int32_t port = 0;
        EXPECT_EQ(c.ok, HTTP_url_target(c.url, host, sizeof host, &port)) << c.url;
        EXPECT_EQ(c.host + std::to_string(c.port), host + std::to_string(port)) << c.url;
    }
    char host[4];
    int32_t port = 0;
    EXPECT_EQ(0, HTTP_url_target("http://longname/", host, sizeof host, &port));   // never cut
    EXPECT_EQ(0, HTTP_url_target(nullptr, host, sizeof host, &port));
}

TEST(HttpClient, BuildsHeadsWithTheHostAsSpeltAndRefusesCutOrInjectedOnes)
{
    const struct { int32_t kind; std::string url; const char* action; int32_t length; std::string head; } cases[] = {   // head "" when refused
        {HTTP_KIND_GET, "http://user@10.0.0.1:81/dir/desc.xml", nullptr, 0,
         "GET /dir/desc.xml HTTP/1.1\r\nAccept: */*\r\nHost: user@10.0.0.1:81\r\nConnection: Keep-Alive\r\n" + AGENT +
             "\r\n"},
        {HTTP_KIND_POST, "http://10.0.0.1:80/ctl", "\"urn:x#Browse\"", 12,
         "POST /ctl HTTP/1.1\r\nAccept: */*\r\n" + AGENT +
             "Host: 10.0.0.1:80\r\nSOAPACTION: \"urn:x#Browse\"\r\nCONTENT-TYPE:  text/xml; charset=\"utf-8\"\r\n"
             "Content-Length: 12\r\nConnection: Keep-Alive\r\n\r\n"},
        {HTTP_KIND_POST, "http://10.0.0.1", "a", 0, ""},                  // a POST needs a path
        {3, "http://10.0.0.1/x", nullptr, 0, ""},
        {HTTP_KIND_GET, "http://10.0.0.1/" + std::string(1100, 'a'), nullptr, 0, ""},
        {HTTP_KIND_POST, "http://10.0.0.1/x", "a\r\nX-Evil: 1", 0, ""},
        {HTTP_KIND_GET, "http://10.0.0.1/x\nX", nullptr, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        char head[1024] = "";
        ASSERT_EQ(!c.head.empty(), HTTP_build_request(c.kind, c.url.c_str(), c.action, c.length, head, sizeof head));
        EXPECT_EQ(c.head.empty() ? head : c.head, head);
    }
}

TEST(HttpClient, UserAgentIsCutAt127BytesAndRefusesLineBreaks)
{
    char agent[256];
    HTTP_set_user_agent(std::string(200, 'u').c_str());
    HTTP_set_user_agent("Bad\r\nX-Evil: 1");
    HTTP_get_user_agent(agent, sizeof agent);
    EXPECT_EQ(std::string(127, 'u'), agent);
    HTTP_set_user_agent("Velmora User-Agent DLNADOC/1.50");
}

std::string parsed_body(const std::string& bytes, int closed, int* state)
{
    upnp_string* body = reinterpret_cast<upnp_string*>(1);
    *state = HTTP_reply_parse(bytes.data(), bytes.size(), closed, &body);
    return body_text(body);
}

TEST(HttpClientReply, FramesTheBodyByLengthChunksOrClose)
{
    const std::string ok = "HTTP/1.1 200 OK\r\n", chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
    const int MORE = HTTP_REPLY_MORE, DONE = HTTP_REPLY_DONE;
    const struct { const char* name; std::string bytes; int closed; int state; const char* body; } cases[] = {
        {"length", ok + "Content-Length: 5\r\n\r\nhello world", 0, DONE, "hello"},
        {"length not yet", ok + "Content-Length: 5\r\n\r\nhel", 0, MORE, "<null>"},
        {"length cut by close", ok + "Content-Length: 5\r\n\r\nhel", 1, DONE, "hel"},
        {"chunked", chunked + "5\r\nhello\r\n6;x=1\r\n world\r\n0\r\n\r\n", 0, DONE, "hello world"},
        {"chunked cut by close", chunked + "5\r\nhel", 1, DONE, "hel"},
        {"close waits for the end", ok + "Connection: close\r\n\r\nabc", 0, MORE, "<null>"},
        {"close read to the end", ok + "Connection: close\r\n\r\nabc", 1, DONE, "abc"},
        {"no framing gives null", ok + "Server: x\r\n\r\nabc", 0, DONE, "<null>"},
        {"zero length is no framing", ok + "Content-Length: 0\r\n\r\n", 0, DONE, "<null>"},
        {"interim skipped", "HTTP/1.1 100 Continue\r\n\r\n" + ok + "Content-Length: 2\r\n\r\nok", 0, DONE, "ok"},
        {"closed before a head", "HTTP/1.1 200 OK\r\n", 1, HTTP_REPLY_NO_HEAD, "<null>"},
        {"error page is a body", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope", 0, DONE, "nope"},
        {"huge length waits", ok + "Content-Length: 99999999999999999999999\r\n\r\nab", 0, MORE, "<null>"},
    };
    for (const auto& c : cases) {
        int state = 99;
        EXPECT_EQ(c.body, parsed_body(c.bytes, c.closed, &state)) << c.name;
        EXPECT_EQ(c.state, state) << c.name;
    }
}

TEST(HttpClientReply, ChunkedBodyKeepsItsBytesAcrossEveryCut)
{
    std::string reply = std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nab") + '\0' +
                        "\r\n2\r\ncd\r\n0\r\n\r\n";
    int state = 99;
    for (size_t cut = reply.find("\r\n\r\n") + 4; cut < reply.size() - 2; cut++) {
        SCOPED_TRACE(cut);
        parsed_body(reply.substr(0, cut), 0, &state);
        EXPECT_EQ(HTTP_REPLY_MORE, state);
    }
    EXPECT_EQ(std::string("ab\0cd", 5), parsed_body(reply, 0, &state));
    EXPECT_EQ(HTTP_REPLY_DONE, state);
}

struct talk_case {
    const char* why;
    std::string reply;          // "": the peer accepts and stays silent
    int32_t kind;
    const char *action, *body;
    HTTP_client_limits limits;
    std::string want;           // the body, or "<null>" when the exchange fails
    const char* request_has;    // in the request the peer read
};

TEST(HttpClientTalk, SendsTheHeadAndBodyAndGivesUpOnSilentOrOversizedPeers)
{
    const std::string big(100 * 1024, 'x'), big_reply = "HTTP/1.1 200 OK\r\nContent-Length: 102400\r\n\r\n" + big;
    const int GET = HTTP_KIND_GET;
    const talk_case cases[] = {
        {"get", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n<root/>\r\n\r\n", GET, nullptr, nullptr, {0, 0, 0},
         "<root/>\r\n\r\n", "GET /desc.xml HTTP/1.1\r\n"},
        {"interim answer skipped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nConnection: close\r\n\r\ndone",
         HTTP_KIND_POST, "\"urn:x#A\"", "<body/>", {0, 0, 0}, "done", "\r\nSOAPACTION: \"urn:x#A\"\r\n"},
        {"never answers", "", GET, nullptr, nullptr, {1000, 300, 0}, "<null>", "GET"},
        {"over the cap", big_reply, GET, nullptr, nullptr, {0, 0, 64 * 1024}, "<null>", "GET"},
        {"under the cap", big_reply, GET, nullptr, nullptr, {0, 0, 256 * 1024}, big, "GET"},
        {"endless without length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(300 * 1024, 'y'),
         GET, nullptr, nullptr, {0, 0, 64 * 1024}, "<null>", "GET"},
    };
    for (const talk_case& c : cases) {
        SCOPED_TRACE(c.why);
        test_peer peer(c.reply);
        ASSERT_GT(peer.port, 0);
        std::string url = peer.url("/desc.xml");
        EXPECT_EQ(c.want, body_text(HTTP_talk_limited(c.kind, url.c_str(), c.action, c.body, &c.limits)));
        std::string seen = peer.seen();
        EXPECT_EQ(1, peer.accepted.load());
        EXPECT_NE(std::string::npos, seen.find(c.request_has)) << seen;
        EXPECT_NE(std::string::npos, seen.find("\r\nHost: 127.0.0.1:" + std::to_string(peer.port) + "\r\n"));
        std::string end = std::string("\r\n\r\n") + (c.body ? c.body : "");
        EXPECT_EQ(end, seen.substr(seen.size() - std::min(seen.size(), end.size())));
    }
}

TEST(HttpClientTalk, FailsCleanlyWithoutAPeer)
{
    EXPECT_EQ(-1, HTTP_open("http://no-such-host.invalid/desc.xml"));
    EXPECT_EQ(nullptr, HTTP_get("gopher://127.0.0.1/"));
    std::string url = test_peer("x").url();   // the peer is gone at the end of the line
    EXPECT_EQ(nullptr, HTTP_get(url.c_str()));
}

}  // namespace
