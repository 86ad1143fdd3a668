// The line server and client over a real Unix socket: the server runs its
// own event loop on a thread; clients are the transport's client or plain
// sockets that misbehave.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/rpc_harness.h"
#include "fakes/unix_socket.h"
#include "platform/rpc_client.h"
#include "platform/rpc_server.h"
#include "platform/runtime_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Each test gets its own runtime directory with a socket path "t.sock" inside it, and Start puts a
// server on its own thread.
class RpcTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(MakeTestRuntimeDirectory("qv_rpc", dir_, error)) << error;
    path_ = (dir_ / "t.sock").string();
  }
  void TearDown() override {
    // The server is destroyed before the directory holding its socket file is removed.
    server_.reset();
    fs::remove_all(dir_);
  }
  // The extra callback runs after the standard handlers are registered and before Listen. This
  // lets a test add handlers or set bounds such as SetMaxLine or SetMaxOutgoing before any client
  // can connect.
  void Start(std::function<void(TRpcServer&)> extra = {}) {
    server_ = std::make_unique<TServerThread>([this, extra](TRpcServer& s) {
      s.Register("Echo", [](TRpcConnection&, const TJsonValue& p) { return TRpcOutcome::Ok(p); });
      s.Register("Fail", [](TRpcConnection&, const TJsonValue&) {
        return TRpcOutcome::Error(kRpcCallFailed, "no such record");
      });
      s.Register("Throw", [](TRpcConnection&, const TJsonValue&) -> TRpcOutcome {
        throw std::runtime_error("boom");
      });
      s.Register("Count", [](TRpcConnection& c, const TJsonValue&) {
        // The counter lives in the connection's State under "n" as a std::any holding int64. The
        // first call finds it empty and stores 1, and each later call adds one, so two clients
        // count on their own.
        auto& n = c.State["n"];
        const std::int64_t next = n.has_value() ? std::any_cast<std::int64_t>(n) + 1 : 1;
        n = next;
        return TRpcOutcome::Ok(next);
      });
      s.Register("Subscribe", [](TRpcConnection& c, const TJsonValue&) {
        c.State["sub"] = true;
        return TRpcOutcome::Ok(true);
      });
      // Shout captures the server by reference and broadcasts "Heard" with its params, but only to
      // connections whose State holds "sub", that is, connections that called Subscribe
      // themselves.
      s.Register("Shout", [&s](TRpcConnection&, const TJsonValue& p) {
        s.Broadcast("Heard", p, [](const TRpcConnection& c) { return c.State.count("sub") != 0; });
        return TRpcOutcome::Ok(true);
      });
      if (extra) extra(s);
      std::string error;
      // A failed Listen is recorded as a test failure with its message rather than aborting the
      // callback.
      if (!s.Listen(path_, error)) ADD_FAILURE() << error;
    });
  }

  fs::path dir_;
  std::string path_;
  std::unique_ptr<TServerThread> server_;
};

TEST_F(RpcTransport, CallsAnswerResultsErrorsAndKeepStatePerConnection) {
  Start();
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // Only the owner may read or write the socket file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  TRpcClient a;
  TRpcClient b;
  std::string error;
  ASSERT_TRUE(a.Connect(path_, 2000, error)) << error;
  ASSERT_TRUE(b.Connect(path_, 2000, error)) << error;
  // The string holds a byte that is not valid UTF-8, yet the echo compares equal to what was sent.
  const TRpcOutcome echo = a.Call("Echo", TJsonArray{"x\xff", 5}, 2000);
  ASSERT_FALSE(echo.Failed()) << echo.ErrorMessage;
  EXPECT_EQ(echo.Result, TJsonValue(TJsonArray{"x\xff", 5}));

  struct TCase {
    const char* method;
    int code;
  } failures[] = {
      {"Fail", kRpcCallFailed}, {"Throw", kRpcInternalError}, {"Missing", kRpcMethodNotFound}};
  for (const TCase& c : failures) {
    const TRpcOutcome r = a.Call(c.method, TJsonArray{}, 2000);
    EXPECT_EQ(r.ErrorCode, c.code) << c.method;
  }
  EXPECT_EQ(a.Call("Count", nullptr, 2000).Result, TJsonValue(1));
  EXPECT_EQ(a.Call("Count", nullptr, 2000).Result, TJsonValue(2));
  // Client b's first Count answers 1 even after a has reached 2, because State belongs to each
  // connection.
  EXPECT_EQ(b.Call("Count", nullptr, 2000).Result, TJsonValue(1));
}

TEST_F(RpcTransport, NotificationsReachTheSubscribersFromTheEventLoop) {
  Start();
  TRpcClient a;
  TRpcClient b;
  TRpcClient quiet;
  std::string error;
  for (TRpcClient* c : {&a, &b, &quiet}) ASSERT_TRUE(c->Connect(path_, 2000, error)) << error;
  std::vector<std::string> seenA;
  std::vector<std::string> readA;
  int seenQuiet = 0;
  a.OnNotification = [&](const std::string& m, const TJsonValue& p) {
    seenA.push_back(m + WriteJson(p));
  };
  // OnNotificationRead fires as soon as the notification is read off the socket, even during
  // another call. OnNotification fires only once the event loop runs.
  a.OnNotificationRead = [&](const std::string& m, const TJsonValue&) { readA.push_back(m); };
  quiet.OnNotification = [&](const std::string&, const TJsonValue&) { ++seenQuiet; };
  ASSERT_FALSE(a.Call("Subscribe", nullptr, 2000).Failed());
  ASSERT_FALSE(b.Call("Subscribe", nullptr, 2000).Failed());
  // Both a and b have subscribed, so the broadcast goes to both and skips quiet.
  ASSERT_FALSE(b.Call("Shout", TJsonArray{1}, 2000).Failed());
  // The call that reads the notification does not hand it over.
  ASSERT_FALSE(a.Call("Echo", nullptr, 2000).Failed());
  EXPECT_EQ(readA, std::vector<std::string>{"Heard"});
  EXPECT_TRUE(seenA.empty());
  QCoreApplication::processEvents();
  EXPECT_EQ(seenA, std::vector<std::string>{"Heard[1]"});
  // Polling and running the event loop deliver nothing to quiet, which never subscribed.
  quiet.Poll();
  QCoreApplication::processEvents();
  EXPECT_EQ(seenQuiet, 0);
}

// The expected codes are -32700 for unparseable text and for non-UTF-8 bytes, -32601 for an
// unknown method, and -32600 for a batch array. A CRLF-ended line is still served.
TEST_F(RpcTransport, BadTrafficGetsAnErrorAndTheConnectionGoesOn) {
  Start();
  TRawClient raw(path_);
  ASSERT_TRUE(raw.Connected());
  // Answers to raw must still arrive while this idle connection stays open.
  TRawClient silent(path_);  // connects and never sends
  ASSERT_TRUE(silent.Connected());
  struct TCase {
    std::string line;
    const char* expect;
  } cases[] = {
      {"garbage\n", "\"code\":-32700"},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"Nope\"}\n", "\"code\":-32601"},
      {"[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"Echo\"}]\n", "\"code\":-32600"},
      {std::string(
           "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"Echo\",\"params\":[\"\xff\xfe\"]}\n"),
       "\"code\":-32700"},  // not UTF-8
      {"{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"Echo\",\"params\":[1]}\r\n", "\"result\":[1]"},
  };
  for (const TCase& c : cases) {
    ASSERT_TRUE(raw.Send(c.line));
    const std::string answer = raw.Line();
    EXPECT_NE(answer.find(c.expect), std::string::npos) << c.line << " -> " << answer;
  }
  // A notification (no id) gets no answer, even for an unknown method.
  ASSERT_TRUE(
      raw.Send("{\"jsonrpc\":\"2.0\",\"method\":\"Nope\"}\n"
               "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"Echo\"}\n"));
  // Both lines go in one send. The notification produces nothing, so the first line read back is
  // the answer to id 4.
  EXPECT_NE(raw.Line().find("\"id\":4"), std::string::npos);
}

// With a 1024-byte bound, 4096 bytes without a newline get one -32600 answer and a closed
// connection, while the other client's calls keep working.
TEST_F(RpcTransport, ALineOverTheBoundIsAnsweredAndClosedAlone) {
  Start([](TRpcServer& s) { s.SetMaxLine(1024); });
  TRawClient flood(path_);
  TRpcClient good;
  std::string error;
  ASSERT_TRUE(good.Connect(path_, 2000, error));
  ASSERT_TRUE(flood.Send(std::string(4096, 'x')));
  EXPECT_NE(flood.Line().find("\"code\":-32600"), std::string::npos);
  EXPECT_TRUE(flood.Closed());
  EXPECT_FALSE(good.Call("Echo", TJsonArray{1}, 2000).Failed());
}

// The deaf client subscribes and reads only its first answer. Each Shout then pushes a 64 KiB
// notification towards it until the kernel buffer and the 256 KiB outgoing queue are full and the
// server drops it.
TEST_F(RpcTransport, AClientThatStopsReadingIsDroppedAndLogged) {
  Start([](TRpcServer& s) { s.SetMaxOutgoing(256 * 1024); });
  TRawClient deaf(path_);
  ASSERT_TRUE(deaf.Send("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"Subscribe\"}\n"));
  ASSERT_NE(deaf.Line().find("\"result\":true"), std::string::npos);
  TRpcClient shouter;
  std::string error;
  ASSERT_TRUE(shouter.Connect(path_, 2000, error));
  const TJsonValue big(std::string(64 * 1024, 'z'));
  // The kernel takes a few hundred KiB; the server's own queue the rest
  // up to its bound.  Every call is still answered at once.
  const auto started = std::chrono::steady_clock::now();
  // The loop allows at most 200 shouts, about 12.8 MB, and stops once only the shouter's
  // connection is left.
  for (int i = 0; i < 200; ++i) {
    ASSERT_FALSE(shouter.Call("Shout", TJsonArray{big}, 2000).Failed()) << i;
    std::size_t count = 0;
    // ConnectionCount is read through OnThread, and a count of 1 means the deaf connection is
    // gone.
    server_->OnThread([&] { count = server_->Server().ConnectionCount(); });
    if (count == 1) break;
  }
  // Ten seconds bounds the whole run, so a shout that blocked on the deaf client would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  std::size_t count = 0;
  server_->OnThread([&] { count = server_->Server().ConnectionCount(); });
  EXPECT_EQ(count, 1u);
  const auto log = server_->Log();
  ASSERT_FALSE(log.empty());
  // The last log line names the reason the connection was dropped.
  EXPECT_NE(log.back().find("does not read"), std::string::npos) << log.back();
}

// Posted lines wait in the connection's buffer: consecutive batch elements
// of the same head join into one notification, anything else closes the
// batch first, and an answer comes after everything posted before it.  What
// is posted without an answer leaves when the event loop next runs.
TEST_F(RpcTransport, PostedLinesKeepTheirOrderAndBatchElementsJoin) {
  // Each head is an open JSON prefix that ends inside an array. PostBatched appends an element,
  // separating it with a comma from the previous element of the same head, and the tail closes the
  // line.
  const std::string head1 = R"({"jsonrpc":"2.0","method":"B","params":{"k":1,"L":[)";
  const std::string head2 = R"({"jsonrpc":"2.0","method":"B","params":{"k":2,"L":[)";
  const std::string tail = "]}}\n";
  const auto line = [](const char* method) {
    return std::string(R"({"jsonrpc":"2.0","method":")") + method + "\"}\n";
  };
  std::size_t unsentWhilePosting = 0;
  Start([&](TRpcServer& s) {
    s.Register("PostSome", [&](TRpcConnection& c, const TJsonValue&) {
      c.Post(line("A"));
      c.PostBatched(head1, "1", tail);
      c.PostBatched(head1, "2", tail);
      c.PostBatched(head2, "3", tail);  // another head: another notification
      c.Post(line("C"));
      c.PostBatched(head1, "4", tail);
      // This is measured before the answer is written, while head1 + "4" still lacks its tail.
      unsentWhilePosting = c.Unsent();
      return TRpcOutcome::Ok(true);  // the answer closes the last batch
    });
    s.Register("PostLater", [&](TRpcConnection& c, const TJsonValue&) {
      c.PostBatched(head1, "5", tail);
      c.PostBatched(head1, "6", tail);
      return TRpcOutcome::Ok(true);
    });
  });
  TRawClient raw(path_);
  ASSERT_TRUE(raw.Send(R"({"jsonrpc":"2.0","id":1,"method":"PostSome"})"
                       "\n"));
  // Lines leave in posting order: "1" and "2" join under head1, head2 starts a new line, C closes
  // the batch, and "4" starts another batch that the answer closes.
  const std::vector<std::string> expected = {line("A"),
                                             head1 + "1,2" + tail,
                                             head2 + "3" + tail,
                                             line("C"),
                                             head1 + "4" + tail,
                                             R"({"jsonrpc":"2.0","id":1,"result":true})"
                                             "\n"};
  std::size_t bytes = 0;
  for (const std::string& want : expected) {
    EXPECT_EQ(raw.Line() + "\n", want);
    bytes += want.size();
  }
  // Unsent counted what waited posted (all but the answer and the tail).
  EXPECT_EQ(unsentWhilePosting, bytes - expected.back().size() - tail.size());
  // A notification request gets no answer: the posted batch leaves with the
  // event loop's next turn, closed.
  ASSERT_TRUE(raw.Send(R"({"jsonrpc":"2.0","method":"PostLater"})"
                       "\n"));
  // Two posts from one handler join into a single notification.
  EXPECT_EQ(raw.Line() + "\n", head1 + "5,6" + tail);
}

// With a post delay, what several turns of the event loop post waits and
// leaves together: the batch elements of all of them in one notification;
// an answer still writes out everything posted before it, and
// WriteAllPosted does so for every connection.
TEST_F(RpcTransport, APostDelayGathersTheTurnsOfABurst) {
  const std::string head = R"({"jsonrpc":"2.0","method":"B","params":{"L":[)";
  const std::string tail = "]}}\n";
  TRpcServer* server = nullptr;
  Start([&](TRpcServer& s) {
    server = &s;
    // A delay no test run waits for: only an answer or WriteAllPosted
    // writes the lines out.
    s.Register("Slow", [](TRpcConnection& c, const TJsonValue&) {
      // After this call, this connection's posted lines wait for the delay, an answer or
      // WriteAllPosted.
      c.SetPostDelay(600000);
      return TRpcOutcome::Ok(true);
    });
    s.Register("PostOne", [&](TRpcConnection& c, const TJsonValue& p) {
      c.PostBatched(head, WriteJson(p), tail);
      return TRpcOutcome::Ok(true);
    });
    s.Register("WriteAll", [&](TRpcConnection&, const TJsonValue&) {
      server->WriteAllPosted();
      return TRpcOutcome::Ok(true);
    });
  });
  TRawClient raw(path_);
  TRawClient other(path_);
  ASSERT_TRUE(raw.Send(R"({"jsonrpc":"2.0","id":1,"method":"Slow"})"
                       "\n"));
  EXPECT_EQ(raw.Line(), R"({"jsonrpc":"2.0","id":1,"result":true})");
  // Notifications, one a turn: no answer writes them out.
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(
        raw.Send(R"({"jsonrpc":"2.0","method":"PostOne","params":[)" + std::to_string(i) + "]}\n"));
    // The pause lets each notification be handled in its own event-loop turn, yet their elements
    // still join.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  ASSERT_TRUE(raw.Send(R"({"jsonrpc":"2.0","id":2,"method":"PostOne","params":[4]})"
                       "\n"));
  // The answer to id 2 first writes every waiting element as one notification, then follows it.
  EXPECT_EQ(raw.Line() + "\n", head + "[1],[2],[3],[4]" + tail);
  EXPECT_EQ(raw.Line(), R"({"jsonrpc":"2.0","id":2,"result":true})");
  // Posted, then written out by another connection's call.
  ASSERT_TRUE(raw.Send(R"({"jsonrpc":"2.0","method":"PostOne","params":[5]})"
                       "\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // The WriteAll call comes from the other connection, yet it also writes out raw's waiting [5].
  ASSERT_TRUE(other.Send(R"({"jsonrpc":"2.0","id":3,"method":"WriteAll"})"
                         "\n"));
  EXPECT_EQ(other.Line(), R"({"jsonrpc":"2.0","id":3,"result":true})");
  EXPECT_EQ(raw.Line() + "\n", head + "[5]" + tail);
}

TEST_F(RpcTransport, ALiveSocketIsNeverTakenOverAndAStaleOneIsReplaced) {
  Start();
  {
    TRpcServer second;
    std::string error;
    // A second server must not take over a socket that a live server is listening on.
    EXPECT_FALSE(second.Listen(path_, error));
    EXPECT_NE(error.find("already listening"), std::string::npos) << error;
  }
  TRpcClient c;
  std::string error;
  ASSERT_TRUE(c.Connect(path_, 2000, error)) << "the first server still serves";

  // A socket file nobody listens on (a server that died).
  const std::string stale = (dir_ / "stale.sock").string();
  // Binding creates the socket file, and closing without listening leaves a file that no server
  // answers on.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", stale.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  TServerThread replacement([&](TRpcServer& s) {
    std::string why;
    // Listen succeeds on the stale path by replacing the file, and d can then connect.
    EXPECT_TRUE(s.Listen(stale, why)) << why;
  });
  TRpcClient d;
  EXPECT_TRUE(d.Connect(stale, 2000, error)) << error;
}

// Destroying the server fails later calls at once with a transport error, well inside their 5000
// timeout.
TEST_F(RpcTransport, ALostServerFailsCallsAtOnce) {
  Start();
  TRpcClient c;
  std::string error;
  ASSERT_TRUE(c.Connect(path_, 2000, error));
  bool told = false;
  c.OnDisconnected = [&] { told = true; };
  server_.reset();
  const auto started = std::chrono::steady_clock::now();
  const TRpcOutcome r = c.Call("Echo", nullptr, 5000);
  EXPECT_EQ(r.ErrorCode, kRpcTransportError);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_FALSE(c.Connected());
  // After the loss the client reports itself not connected, and further calls fail the same way.
  EXPECT_EQ(c.Call("Echo", nullptr, 5000).ErrorCode, kRpcTransportError);
  QCoreApplication::processEvents();
  // OnDisconnected runs only once the event loop processes events.
  EXPECT_TRUE(told);
}

TEST(RuntimeDirectory, IsMadePrivateAndFollowsTheEnvironment) {
  const fs::path base = fs::temp_directory_path() / ("qv_rt_" + std::to_string(::getpid()));
  fs::remove_all(base);
  const std::string dir = (base / "a" / "quovelle").string();
  std::string error;
  // A missing chain of parents is created, and the final directory gets mode 0700.
  ASSERT_TRUE(PrepareRuntimeDirectory(dir, error)) << error;
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::chmod(dir.c_str(), 0777);
  ASSERT_TRUE(PrepareRuntimeDirectory(dir, error));
  ::stat(dir.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string file = (base / "file").string();
  std::FILE* f = std::fopen(file.c_str(), "w");
  std::fclose(f);
  // A path that is a regular file is refused.
  EXPECT_FALSE(PrepareRuntimeDirectory(file, error));

  ::setenv("QV_RUNTIME_DIR", "/x/y", 1);
  // QV_RUNTIME_DIR is used as given, XDG_RUNTIME_DIR gets "/quovelle" appended, and with neither
  // set the path is under /tmp and includes the user id.
  EXPECT_EQ(RuntimeDirectory(), "/x/y");
  ::unsetenv("QV_RUNTIME_DIR");
  ::setenv("XDG_RUNTIME_DIR", "/run/user/5", 1);
  EXPECT_EQ(RuntimeDirectory(), "/run/user/5/quovelle");
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(RuntimeDirectory(), "/tmp/quovelle-" + std::to_string(::getuid()));
  fs::remove_all(base);
}

TEST(InstanceLock, OneHolderAtATimeAndTheHolderIsNamed) {
  const std::string path =
      (fs::temp_directory_path() / ("qv_lock_" + std::to_string(::getpid()))).string();
  TInstanceLock first;
  long holder = 0;
  std::string error;
  ASSERT_TRUE(first.Acquire(path, holder, error)) << error;
  TInstanceLock second;
  EXPECT_FALSE(second.Acquire(path, holder, error));
  // The refused Acquire reports the holder's process id, which here is this process, since both
  // locks live in it.
  EXPECT_EQ(holder, ::getpid());
  first.Release();
  // Release frees the lock for another holder, and the file is removed by hand afterwards.
  EXPECT_TRUE(second.Acquire(path, holder, error));
  second.Release();
  fs::remove(path);
}

}  // namespace
}  // namespace qv
