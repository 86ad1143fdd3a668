#pragma once
// The DDE server on the decoder's socket: the methods through which
// clients hold conversations with the DDE service layer, and the layer's
// advise data and conversation ends sent back as notifications.
//
//   DdeConnect [service, topic]               -> conversation id | null
//   DdeDisconnect [conversation]              -> true
//   DdeRequest [conversation, item, format]   -> text | null
//   DdePoke [conversation, item, format, data] -> accepted (Boolean)
//   DdeAdviseStart [conversation, item, format] -> accepted (Boolean)
//   DdeAdviseStop [conversation, item]        -> stopped (Boolean)
//   DdeExecute [conversation, command]        -> true (not acted on)
//   notifications: DdeAdviseData {Conversation, Item, Format, Data},
//                  DdeConversationEnded {Conversation, Reason}
//
// A closed connection ends its conversations and stops their links.  A
// connection whose unsent data passes the layer's MaxUnsentAdviseBytes
// when advise data is due is dropped (the layer logs why).  The manager
// must outlive the server.
#include "platform/rpc_server.h"
#include "publish/dde/ddeml_manager.h"

namespace qv {

void RegisterDdeEndpoint(TRpcServer& server, TDDEMLManager& manager);

}  // namespace qv
