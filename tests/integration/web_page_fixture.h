#pragma once
// The web page of a real decoder for tests: vididada --headless on the
// samples with rovaved, a user account ALICE (password "secret", operator
// access) made with qvusers, and the page on a free loopback port; plain
// HTTP requests to it and its log-in.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "decoder_processes.h"
#include "fakes/loopback_broker.h"
#include "fakes/sample_home.h"

namespace qv::testing_web {

using namespace std::chrono_literals;
using testing_processes::kQvctl;
using testing_processes::kQvusers;
using testing_processes::ReadFile;
using testing_processes::WaitFor;

// One request on its own connection; the whole answer ("" when the port
// does not accept).
inline std::string Http(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return {};
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) out.append(buffer, n);
  ::close(fd);
  return out;
}

inline std::string Get(int port, const std::string& path, const std::string& cookie = "") {
  return Http(port, "GET " + path + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n" +
                        (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") + "\r\n");
}

inline std::string Post(int port, const std::string& path, const std::string& body,
                        const std::string& extra = "") {
  return Http(port, "POST " + path + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n" + extra +
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

// The value of "name":"..." in a JSON text.
inline std::string Field(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\":\"";
  const auto at = json.find(key);
  if (at == std::string::npos) return {};
  return json.substr(at + key.size(), json.find('"', at + key.size()) - at - key.size());
}

class WebPage : public testing_processes::DecoderProcessTest {
 protected:
  void SetUp() override {
    DecoderProcessTest::SetUp();
    port_ = FreeLoopbackPort();
    ASSERT_TRUE(
        ReplaceInFile(home_ / "setup.json", "\"Parameters\": {",
                      "\"Parameters\": {\"Web,Port\": \"" + std::to_string(port_) + "\", "));
    ASSERT_EQ(Run(kQvusers + " --registry " + registry_ +
                  " add ALICE --access 1 --password-stdin <<< secret"),
              0);
    StartRovaved();
    decoder_ = StartDecoder({"--detail", "2"}, "vididada.log");
    ASSERT_TRUE(WaitFor([&] { return !Get(port_, "/api/session").empty(); }, 15s))
        << ReadFile(dir_ / "vididada.log");
  }
  static int Run(const std::string& command) {
    return std::system(("bash -c '" + command + "' >/dev/null 2>&1").c_str());
  }
  // Logs in; the cookie and the CSRF token.
  std::pair<std::string, std::string> LogIn(const std::string& user, const std::string& password) {
    const std::string answer =
        Post(port_, "/api/login", R"({"user":")" + user + R"(","password":")" + password + "\"}");
    const auto at = answer.find("Set-Cookie: ");
    if (at == std::string::npos) return {};
    const std::string cookie = answer.substr(at + 12, answer.find(';', at) - at - 12);
    return {cookie, Field(answer, "csrf")};
  }

  int port_ = 0;
};

}  // namespace qv::testing_web
