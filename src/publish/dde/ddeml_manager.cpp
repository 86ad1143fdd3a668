/*
 * Serves DDE conversations for clients reached through a transport, using three linked indexes:
 * conversations by id, the ids each client owns, and advise links grouped under a case-folded
 * service, topic and item key. The Client entry points check the conversation and the names, call
 * the matching On handler and turn its verdict into a TDdeAnswer. Requests on the SYSTEM topic are
 * answered here without calling a handler. During a request or poke, a current-item slot carries
 * data between the handler and the caller through GetServerItemData and SetServerItemData;
 * SetServerItemData also pushes values to every advise link of the key. Initialize must run before
 * any connect can succeed and before either data call, which throw otherwise.
 */
#include "publish/dde/ddeml_manager.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace qv {

namespace {

// The standard items of the "SYSTEM" topic.
constexpr const char* kSystemItems[] = {"SysItems", "Topics", "Formats",
                                        "Help",     "Status", "TopicItemList"};

// Joins names with a tab between each pair and none at the end: A and B give A, tab, B, and an
// empty list gives an empty string.
std::string TabList(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += '\t';
    text += name;
  }
  return text;
}

// Names in the debug log are DDE names (no control characters); data may
// hold anything and is shown by its length only.
std::string Quoted(const std::string& text) {
  // No escaping is done, so an embedded quote is shown as it is.
  return "\"" + text + "\"";
}

}  // namespace

// The clock is used only for the timestamps of debug log lines.
TDDEMLManager::TDDEMLManager(const IClock& clock) : clock_(clock) {}

TDDEMLManager::~TDDEMLManager() = default;

// Fields are joined by newlines and only ASCII a to z are upper-cased, so svc, Data, x gives SVC,
// newline, DATA, newline, X. The separator keeps ab|c apart from a|bc as long as names hold no
// newline. The key is never empty, which SetServerItemData relies on to tell a live slot from an
// idle one.
std::string TDDEMLManager::LinkKey(const std::string& service, const std::string& topic,
                                   const std::string& item) {
  std::string key;
  key.reserve(service.size() + topic.size() + item.size() + 2);
  key += service;
  key += '\n';
  key += topic;
  key += '\n';
  key += item;
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

// Each call rebuilds the registered list from Services, skipping disabled and unnamed entries, and
// leaves existing conversations open.
void TDDEMLManager::Initialize() {
  registered_.clear();
  for (const TDDEMLService& service : Services) {
    if (service.Enabled && !service.Name.empty()) registered_.push_back(service.Name);
  }
  initialized_ = true;
  Trace("initialised; services: " + TabList(registered_));
}

void TDDEMLManager::Uninitialize() {
  // A second call, or a call before Initialize, does nothing.
  if (!initialized_) return;
  // Ending every conversation also stops every link and reports each stop to the handler.
  CloseAllConversations();
  registered_.clear();
  initialized_ = false;
  Trace("uninitialised");
}

std::string TDDEMLManager::ServiceName(std::size_t index) const {
  // An index past the end gives an empty name instead of throwing.
  return index < Services.size() ? Services[index].Name : std::string();
}

bool TDDEMLManager::IsServiceRegistered(const std::string& serviceName) const {
  // The comparison ignores case; before Initialize the list is empty, so every name is
  // unregistered.
  const std::string upper = DdeUpper(serviceName);
  return std::any_of(registered_.begin(), registered_.end(),
                     [&](const std::string& name) { return DdeUpper(name) == upper; });
}

void TDDEMLManager::RequireInitialized(const char* operation) const {
  if (!initialized_) {
    throw std::logic_error(std::string(operation) + ": the DDE layer is not initialised");
  }
}

std::string TDDEMLManager::GetServerItemData(const std::string& service, const std::string& topic,
                                             const std::string& item) {
  RequireInitialized("GetServerItemData");
  // Data is returned only while a request or poke for the same case-folded key is in progress and
  // a value has been stored. During a request that happens only after SetServerItemData; during a
  // poke it is the poked data.
  if (currentStored_ && currentKey_ == LinkKey(service, topic, item)) return currentData_;
  return {};
}

void TDDEMLManager::SetServerItemData(const std::string& service, const std::string& topic,
                                      const std::string& item, const std::string& value) {
  RequireInitialized("SetServerItemData");
  const std::string key = LinkKey(service, topic, item);
  // An empty current key means no request or poke is in progress, so the value goes only to the
  // advise links.
  if (!currentKey_.empty() && currentKey_ == key) {
    currentData_ = value;
    currentStored_ = true;
  }
  const auto found = links_.find(key);
  if (found == links_.end() || transport_ == nullptr) return;
  // Drops are deferred because ending a client edits links_ and could free the list being walked.
  std::vector<std::uint64_t> tooSlow;
  const std::vector<TLink>& links = found->second;
  for (std::size_t i = 0; i < links.size(); ++i) {
    const TLink& link = links[i];
    // After one failed send, the client's remaining links for this key are skipped.
    if (std::find(tooSlow.begin(), tooSlow.end(), link.Client) != tooSlow.end()) continue;
    if (!transport_->SendAdviseData(link.Client, link.Conversation, link.Item, link.Format,
                                    value)) {
      tooSlow.push_back(link.Client);
    }
  }
  for (std::uint64_t client : tooSlow) {
    const std::string reason =
        "client " + std::to_string(client) + " does not read its advise data (more than " +
        std::to_string(MaxUnsentAdviseBytes) + " bytes unsent); disconnected and its links stopped";
    // Manager state is cleared first, firing advise stop for each of the client's links, before
    // the transport is told to drop the client.
    EndClient(client);
    ++clientsDropped_;
    Trace(reason);
    if (OnError) OnError(TDDEMLMngrError::meClientTooSlow, reason);
    transport_->DropClient(client, reason);
  }
}

void TDDEMLManager::AdviseLost(const std::vector<TLostAdvise>& lost, bool incomplete,
                               std::size_t dropped) {
  std::set<std::int64_t> ended;
  // When the lost list is incomplete, any conversation with at least one link may have missed a
  // value, so all of them are ended; otherwise only conversations linked to a named item are
  // ended.
  if (incomplete) {
    for (const auto& [id, conversation] : conversations_) {
      if (!conversation.LinkKeys.empty()) ended.insert(id);
    }
  } else {
    for (const TLostAdvise& entry : lost) {
      const auto found = links_.find(LinkKey(entry.Service, entry.Topic, entry.Item));
      if (found == links_.end()) continue;
      for (const TLink& link : found->second) ended.insert(link.Conversation);
    }
  }
  // For example, 5 dropped values on two items linked by conversations 3 and 7 ends those two
  // conversations and reports 2.
  const std::string reason = "the advise queue was full: " + std::to_string(dropped) +
                             " values were dropped and the " + std::to_string(ended.size()) +
                             " conversations whose links missed them were ended";
  for (std::int64_t id : ended) {
    const auto found = conversations_.find(id);
    if (found == conversations_.end()) continue;
    // The client is read before EndConversation erases the record.
    const std::uint64_t client = found->second.Client;
    EndConversation(id);
    if (transport_ != nullptr) transport_->ConversationEnded(client, id, reason);
  }
  Trace(reason);
  if (OnError) OnError(TDDEMLMngrError::meAdviseLost, reason);
}

void TDDEMLManager::CloseAllConversations() {
  // Ids are copied first because EndConversation erases from the map being iterated.
  std::vector<std::pair<std::int64_t, std::uint64_t>> all;
  for (const auto& [id, conversation] : conversations_) all.emplace_back(id, conversation.Client);
  for (const auto& [id, client] : all) {
    EndConversation(id);
    if (transport_ != nullptr) transport_->ConversationEnded(client, id, "the server closes");
  }
  if (!all.empty()) Trace("closed " + std::to_string(all.size()) + " conversations");
}

void TDDEMLManager::SetDebugState(TDDEMLDebugState state, const std::string& logFile) {
  // Any open log is closed on every call, so switching to another state stops file logging.
  if (debugLog_.is_open()) debugLog_.close();
  debugState_ = state;
  debugFile_ = logFile;
  if (state == TDDEMLDebugState::dbFile) {
    // Opened to append in binary mode, so the CRLF that Trace writes is not translated; if opening
    // fails, Trace stays silent.
    debugLog_.open(logFile, std::ios::out | std::ios::app | std::ios::binary);
    Trace("debug log on");
  }
}

void TDDEMLManager::Trace(const std::string& text) {
  if (debugState_ != TDDEMLDebugState::dbFile || !debugLog_.is_open()) return;
  const TLocalDateTime t = clock_.LocalNow();
  char stamp[40];
  // Fields are zero-padded, so month 3 prints as 03 and millisecond 7 as 007; snprintf truncates
  // rather than overrunning the buffer.
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.Year, t.Month, t.Day,
                t.Hour, t.Minute, t.Second, t.Millisecond);
  debugLog_ << stamp << "    " << text << "\r\n";
  // Flushed after each line, so the file holds everything up to the last traced event.
  debugLog_.flush();
}

TDDEMLManager::TConversation* TDDEMLManager::FindConversation(std::uint64_t client,
                                                              std::int64_t conversation,
                                                              TDdeAnswer& error) {
  const auto found = conversations_.find(conversation);
  // A conversation owned by another client is treated exactly like a missing one.
  if (found == conversations_.end() || found->second.Client != client) {
    error = TDdeAnswer::Fail("no such conversation: " + std::to_string(conversation));
    error.UnknownConversation = true;
    return nullptr;
  }
  return &found->second;
}

void TDDEMLManager::EndConversation(std::int64_t conversation) {
  const auto found = conversations_.find(conversation);
  if (found == conversations_.end()) return;
  // Moved out and erased before any handler runs, so the handlers called below no longer find the
  // conversation.
  TConversation ended = std::move(found->second);
  conversations_.erase(found);
  const auto owner = clientConversations_.find(ended.Client);
  if (owner != clientConversations_.end()) {
    owner->second.erase(conversation);
    // The client's entry is removed with its last conversation, which lets ClientGone ignore
    // clients it no longer knows.
    if (owner->second.empty()) clientConversations_.erase(owner);
  }
  for (const std::string& key : ended.LinkKeys) {
    const auto links = links_.find(key);
    if (links == links_.end()) continue;
    std::vector<TLink>& list = links->second;
    const auto link = std::find_if(list.begin(), list.end(),
                                   [&](const TLink& l) { return l.Conversation == conversation; });
    if (link == list.end()) continue;
    // Copied before the erase destroys the link; the item keeps the client's own spelling, unlike
    // the key.
    const std::string item = link->Item;
    list.erase(link);
    if (list.empty()) links_.erase(links);
    Trace("advise stop (conversation ended): conversation " + std::to_string(conversation) +
          " item " + Quoted(item));
    // Handle 0, as in every handler call the manager makes.
    if (OnAdviseStopReceived) OnAdviseStopReceived(ended.Service, ended.Topic, item, 0);
  }
  Trace("conversation " + std::to_string(conversation) + " ended");
}

void TDDEMLManager::EndClient(std::uint64_t client) {
  const auto found = clientConversations_.find(client);
  if (found == clientConversations_.end()) return;
  // Copied because each EndConversation erases from this set and may erase its map entry.
  const std::set<std::int64_t> owned = found->second;
  for (std::int64_t id : owned) EndConversation(id);
}

TDdeAnswer TDDEMLManager::ClientConnect(std::uint64_t client, const std::string& service,
                                        const std::string& topic) {
  // Both names are checked before the service lookup, so a malformed name gets Fail rather than
  // No.
  for (const auto& [name, what] : {std::pair{&service, "service"}, std::pair{&topic, "topic"}}) {
    const std::string problem = DdeNameProblem(*name);
    if (!problem.empty())
      return TDdeAnswer::Fail(std::string("invalid ") + what + " name: " + problem);
  }
  if (!initialized_ || !IsServiceRegistered(service)) {
    Trace("connect " + Quoted(service) + "|" + Quoted(topic) + ": no such service");
    return TDdeAnswer::No();
  }
  // Handlers and later keys use the configured spelling, so a client asking for svc when Svc is
  // registered gets a conversation on Svc; the topic keeps the client's spelling.
  std::string registeredName = service;
  for (const std::string& name : registered_) {
    if (DdeUpper(name) == DdeUpper(service)) registeredName = name;
  }
  bool allow = false;
  if (OnConnectReceived) OnConnectReceived(registeredName, topic, allow);
  if (!allow) {
    Trace("connect " + Quoted(service) + "|" + Quoted(topic) + ": refused");
    return TDdeAnswer::No();
  }
  // Ids come from a counter that this file only ever increments.
  const std::int64_t id = nextConversation_++;
  conversations_.emplace(id, TConversation{client, registeredName, topic, {}});
  clientConversations_[client].insert(id);
  Trace("connect " + Quoted(service) + "|" + Quoted(topic) + ": conversation " +
        std::to_string(id) + " of client " + std::to_string(client));
  TDdeAnswer answer = TDdeAnswer::Yes();
  answer.Conversation = id;
  return answer;
}

TDdeAnswer TDDEMLManager::ClientDisconnect(std::uint64_t client, std::int64_t conversation) {
  TDdeAnswer error;
  if (FindConversation(client, conversation, error) == nullptr) return error;
  Trace("disconnect: conversation " + std::to_string(conversation));
  EndConversation(conversation);
  return TDdeAnswer::Yes();
}

namespace {

// Checks an item name and a format number; an error answer when unusable.
bool CheckItemAndFormat(const std::string& item, const std::int64_t* format, TDdeAnswer& error) {
  const std::string problem = DdeNameProblem(item);
  if (!problem.empty()) {
    error = TDdeAnswer::Fail("invalid item name: " + problem);
    return false;
  }
  // A null format skips the range check, because advise stop carries no format.
  if (format != nullptr && (*format < kFirstClipFormat || *format > kLastClipFormat)) {
    error =
        TDdeAnswer::Fail("clipboard format out of range (1..65535): " + std::to_string(*format));
    return false;
  }
  return true;
}

}  // namespace

TDdeAnswer TDDEMLManager::ClientRequest(std::uint64_t client, std::int64_t conversation,
                                        const std::string& item, std::int64_t format) {
  TDdeAnswer error;
  TConversation* conv = FindConversation(client, conversation, error);
  if (conv == nullptr || !CheckItemAndFormat(item, &format, error)) return error;
  const TDDEMLClipFmtType type = ClipFormatType(format);
  const std::string trace = "request conversation " + std::to_string(conversation) + " item " +
                            Quoted(item) + " format " + std::to_string(format);
  TDdeAnswer answer = TDdeAnswer::Yes();
  // SYSTEM requests never reach the handler; a non-text format or an unknown system item gives Yes
  // with no data.
  if (DdeUpper(conv->Topic) == kDdeTopicSystem) {
    if (type == cfText) {
      const std::string data = SystemItem(item);
      if (!data.empty()) answer.Data = data;
    }
    Trace(trace + (answer.Data ? ": system item answered" : ": no data"));
    return answer;
  }
  // The slot starts with no data; only a SetServerItemData call for this key during the handler
  // fills it.
  currentKey_ = LinkKey(conv->Service, conv->Topic, item);
  currentData_.clear();
  currentStored_ = false;
  bool validItem = false;
  try {
    if (OnRequestReceived) {
      // Copies, because the handler may end the conversation and free the strings conv points to.
      const std::string service = conv->Service;
      const std::string topic = conv->Topic;
      OnRequestReceived(service, topic, item, 0, type, static_cast<int>(format), validItem);
    }
  } catch (...) {
    // Clearing the key alone is enough: no real key is empty, so stale data can no longer be read.
    currentKey_.clear();
    throw;
  }
  // Data is returned only if the handler both marked the item valid and stored a value; the answer
  // is Yes either way.
  if (validItem && currentStored_) answer.Data = std::move(currentData_);
  currentKey_.clear();
  currentData_.clear();
  currentStored_ = false;
  Trace(trace +
        (answer.Data ? ": " + std::to_string(answer.Data->size()) + " bytes" : ": no data"));
  return answer;
}

TDdeAnswer TDDEMLManager::ClientPoke(std::uint64_t client, std::int64_t conversation,
                                     const std::string& item, std::int64_t format,
                                     const std::string& data) {
  TDdeAnswer error;
  TConversation* conv = FindConversation(client, conversation, error);
  if (conv == nullptr || !CheckItemAndFormat(item, &format, error)) return error;
  const std::string trace = "poke conversation " + std::to_string(conversation) + " item " +
                            Quoted(item) + " format " + std::to_string(format) + ", " +
                            std::to_string(data.size()) + " bytes";
  // An empty poke is refused without calling the handler unless AllowNullPokes is set.
  if (data.empty() && !AllowNullPokes) {
    Trace(trace + ": refused (no data)");
    return TDdeAnswer::No();
  }
  currentKey_ = LinkKey(conv->Service, conv->Topic, item);
  // Preloaded so the handler can read the poked data through GetServerItemData.
  currentData_ = data;
  currentStored_ = true;
  bool allow = false;
  try {
    if (OnPokeReceived) {
      const std::string service = conv->Service;
      const std::string topic = conv->Topic;
      OnPokeReceived(service, topic, item, 0, allow);
    }
  } catch (...) {
    currentKey_.clear();
    throw;
  }
  currentKey_.clear();
  currentData_.clear();
  currentStored_ = false;
  Trace(trace + (allow ? ": accepted" : ": refused"));
  // Only the handler's allow decides; a handler that sets nothing refuses the poke.
  return allow ? TDdeAnswer::Yes() : TDdeAnswer::No();
}

TDdeAnswer TDDEMLManager::ClientAdviseStart(std::uint64_t client, std::int64_t conversation,
                                            const std::string& item, std::int64_t format) {
  TDdeAnswer error;
  TConversation* conv = FindConversation(client, conversation, error);
  if (conv == nullptr || !CheckItemAndFormat(item, &format, error)) return error;
  const std::string trace = "advise start conversation " + std::to_string(conversation) + " item " +
                            Quoted(item) + " format " + std::to_string(format);
  const std::string key = LinkKey(conv->Service, conv->Topic, item);
  // Checked against the conversation's case-folded keys, so spellings that differ only in case
  // count as the same item.
  if (conv->LinkKeys.count(key) != 0) {
    // One link per item and conversation: a second start changes nothing.
    Trace(trace + ": already linked");
    return TDdeAnswer::Yes();
  }
  bool allow = false;
  if (OnAdviseStartReceived) {
    const std::string service = conv->Service;
    const std::string topic = conv->Topic;
    OnAdviseStartReceived(service, topic, item, 0, ClipFormatType(format), static_cast<int>(format),
                          allow);
  }
  // The handler may have run events that ended the conversation.
  TDdeAnswer gone;
  conv = FindConversation(client, conversation, gone);
  // If the conversation is gone, the client gets the unknown-conversation failure even when the
  // handler allowed the link.
  if (conv == nullptr) return gone;
  Trace(trace + (allow ? ": linked" : ": refused"));
  if (!allow) return TDdeAnswer::No();
  conv->LinkKeys.insert(key);
  // The link keeps the client's item spelling and format number for later advise sends.
  links_[key].push_back(TLink{conversation, client, item, static_cast<int>(format)});
  return TDdeAnswer::Yes();
}

TDdeAnswer TDDEMLManager::ClientAdviseStop(std::uint64_t client, std::int64_t conversation,
                                           const std::string& item) {
  TDdeAnswer error;
  TConversation* conv = FindConversation(client, conversation, error);
  if (conv == nullptr || !CheckItemAndFormat(item, nullptr, error)) return error;
  const std::string trace =
      "advise stop conversation " + std::to_string(conversation) + " item " + Quoted(item);
  const std::string key = LinkKey(conv->Service, conv->Topic, item);
  // A stop for an item that was never linked answers No and calls no handler.
  if (conv->LinkKeys.erase(key) == 0) {
    Trace(trace + ": no such link");
    return TDdeAnswer::No();
  }
  const auto links = links_.find(key);
  if (links != links_.end()) {
    std::vector<TLink>& list = links->second;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const TLink& l) { return l.Conversation == conversation; }),
               list.end());
    if (list.empty()) links_.erase(links);
  }
  Trace(trace + ": stopped");
  // The handler runs after the link is removed, so a push it triggers no longer reaches this
  // conversation.
  if (OnAdviseStopReceived) {
    const std::string service = conv->Service;
    const std::string topic = conv->Topic;
    OnAdviseStopReceived(service, topic, item, 0);
  }
  return TDdeAnswer::Yes();
}

TDdeAnswer TDDEMLManager::ClientExecute(std::uint64_t client, std::int64_t conversation,
                                        const std::string& command) {
  TDdeAnswer error;
  if (FindConversation(client, conversation, error) == nullptr) return error;
  // No commands are configured: the execute is acknowledged and not acted on.
  Trace("execute conversation " + std::to_string(conversation) + ", " +
        std::to_string(command.size()) + " bytes: not acted on");
  return TDdeAnswer::Yes();
}

void TDDEMLManager::ClientGone(std::uint64_t client) {
  // Clients without conversations are ignored, with no trace line.
  if (clientConversations_.count(client) == 0) return;
  Trace("client " + std::to_string(client) + " gone");
  EndClient(client);
}

std::size_t TDDEMLManager::LinkCount() const {
  std::size_t count = 0;
  // Counts one link per conversation and key, not one per key.
  for (const auto& [key, list] : links_) count += list.size();
  return count;
}

std::string TDDEMLManager::SystemItem(const std::string& item) const {
  const std::string upper = DdeUpper(item);
  // The comparison ignores case; SysItems and TopicItemList give the same six-name list.
  if (upper == "SYSITEMS" || upper == "TOPICITEMLIST") {
    return TabList(std::vector<std::string>(std::begin(kSystemItems), std::end(kSystemItems)));
  }
  if (upper == "TOPICS") return TabList(Topics);
  if (upper == "FORMATS") return "TEXT";
  if (upper == "HELP") {
    return "Service " + FirstServiceName() +
           ": topic DATA serves the item database (request, poke, advise in text format); "
           "DATASERVE accepts requests and pokes; SYSTEM answers " +
           TabList(std::vector<std::string>(std::begin(kSystemItems), std::end(kSystemItems))) +
           ".";
  }
  if (upper == "STATUS") return "Ready";
  // Unknown items give an empty string, which ClientRequest treats as no data.
  return {};
}

}  // namespace qv
