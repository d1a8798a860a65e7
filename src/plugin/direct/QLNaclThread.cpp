#include "plugin/direct/QLNaclThread.h"

#include <vector>

#include "nc_korvath/session/isession.h"
#include "plugin/direct/DA_Dividodo.h"
#include "plugin/direct/NC_QdrSession.h"
#include "plugin/direct/QLNaclThreadManager.h"
#include "pp/errors.h"
#include "pp/tcp_socket.h"

using boost::shared_ptr;

QLNaclThread::QLNaclThread(const pp::InstanceHandle& instance, const shared_ptr<DA_Dividodo>& sessions,
                           IThreadTarget* target, QLNaclThreadManager* manager)
    : pp::SimpleThread(instance),
      instanceHandle_(instance),
      readFactory_(nullptr),
      factory_(this),
      m_sessionManager(sessions),
      m_pTarget(target),
      m_pManager(manager) {}

QLNaclThread::~QLNaclThread() {
  // Nothing of this object may run once it starts going away.
  Join();
  delete readFactory_;
}

void QLNaclThread::Post(const pp::CompletionCallback& callback) { message_loop().PostWork(callback); }

void QLNaclThread::CreateFactory() { Post(factory_.NewCallback(&QLNaclThread::OnCreateFactory)); }

void QLNaclThread::OnCreateFactory(int32_t) {
  if (!readFactory_) readFactory_ = new Factory(this);
}

void QLNaclThread::Report(int id, bool fromRead, bool requestRead, bool socketError) {
  if (!m_pManager) return;
  TaskResult result;
  result.m_fromRead = fromRead;
  result.m_requestRead = requestRead;
  result.m_socketError = socketError;
  m_pManager->TaskCompleted(this, id, result);
}

// ---- work items and connects ----

void QLNaclThread::SendMsgOfType(int id, int type) {
  Post(factory_.NewCallback(&QLNaclThread::SendMsgOfTypeNoParamsOnThread, id, type));
}

void QLNaclThread::SendMsgOfType(int id, int type, int param) {
  Post(factory_.NewCallback(&QLNaclThread::SendMsgOfTypeIntParamOnThread, id, type, param));
}

void QLNaclThread::SendMsgOfType(int id, int type, const std::string& text) {
  Post(factory_.NewCallback(&QLNaclThread::SendMsgOfTypeOnThread, id, type, text));
}

void QLNaclThread::SendMsgOfType(int id, int type, const IThreadTarget::TargetParams& params) {
  Post(factory_.NewCallback(&QLNaclThread::SendMsgOfTypeTargetParamsOnThread, id, type, params));
}

void QLNaclThread::ActivateConnect(int id) { Post(factory_.NewCallback(&QLNaclThread::ActivateConnectOnThread, id)); }

void QLNaclThread::WorkItemDone(int id, int handled) {
  if (handled != 0) Report(id, false, false, false);
}

void QLNaclThread::SendMsgOfTypeNoParamsOnThread(int32_t, int id, int type) {
  WorkItemDone(id, m_pTarget ? m_pTarget->SendMsgOfTypeViaThread(id, type) : 0);
}

void QLNaclThread::SendMsgOfTypeIntParamOnThread(int32_t, int id, int type, int param) {
  WorkItemDone(id, m_pTarget ? m_pTarget->SendMsgOfTypeViaThread(id, type, param) : 0);
}

void QLNaclThread::SendMsgOfTypeOnThread(int32_t, int id, int type, const std::string& text) {
  WorkItemDone(id, m_pTarget ? m_pTarget->SendMsgOfTypeViaThread(id, type, text) : 0);
}

void QLNaclThread::SendMsgOfTypeTargetParamsOnThread(int32_t, int id, int type,
                                                      const IThreadTarget::TargetParams& params) {
  WorkItemDone(id, m_pTarget ? m_pTarget->SendMsgOfTypeViaThread(id, type, params) : 0);
}

void QLNaclThread::ActivateConnectOnThread(int32_t, int id) {
  const int handled = m_pTarget ? m_pTarget->ConnectViaThread(id) : 0;
  // A connect is not one of the id's work items: it releases the thread's
  // unit of load and leaves the id's binding alone.
  if (handled != 0 && m_pManager) m_pManager->DecrementTask(this);
}

// ---- reads ----

bool QLNaclThread::isDisconnecting(const shared_ptr<NC_QdrSession>& session) {
  const korvath::SessionStatus status = session->status();
  return status == korvath::kSessionDisconnecting || status == korvath::kSessionDisconnected;
}

void QLNaclThread::ActivateRead(int id) { Post(factory_.NewCallback(&QLNaclThread::ActivateReadOnThread, id)); }

void QLNaclThread::StartReadClientData(int id) { ActivateRead(id); }

void QLNaclThread::ActivateReadOnThread(int32_t, int id) {
  shared_ptr<NC_QdrSession> session = m_sessionManager ? m_sessionManager->FindSession(id) : shared_ptr<NC_QdrSession>();
  // A chain that cannot go on still gives its unit of load back.
  if (!session || isDisconnecting(session) || !session->m_pSocket || !readFactory_) {
    Report(id, true, false, false);
    return;
  }
  if (session->IsGatewayConnection()) {
    ActivateGatewayReadOnThread(session, id);
    return;
  }
  char* where = nullptr;
  int count = 0;
  session->m_msgConstruction.DirectReadTarget(&where, &count);
  const int32_t result =
      session->m_pSocket->Read(where, count, readFactory_->NewCallback(&QLNaclThread::OnReadCompletionCallback, id));
  if (result == PP_ERROR_INPROGRESS) {
    Report(id, true, false, false);  // another chain reads this session already
  } else if (result != PP_OK_COMPLETIONPENDING) {
    OnReadCompletionCallback(result, id);
  }
}

void QLNaclThread::EndOfStream(const shared_ptr<NC_QdrSession>& session, int id) {
  // The peer has closed its side: the reads end. A session that was rejected,
  // or has already failed, was reported; any other learns the connection is gone.
  const korvath::SessionStatus status = session->status();
  if (status != korvath::kSessionRejected && status != korvath::kSessionAuthenticationFailed &&
      status != korvath::kSessionAborted) {
    session->onSocketError(PP_ERROR_CONNECTION_CLOSED, 0);
  }
  Report(id, true, false, true);
}

shared_ptr<NC_QdrSession> QLNaclThread::SessionWithBytes(int32_t result, int id) {
  shared_ptr<NC_QdrSession> session = m_sessionManager ? m_sessionManager->FindSession(id) : shared_ptr<NC_QdrSession>();
  if (!session || isDisconnecting(session)) {
    Report(id, true, false, false);
    return shared_ptr<NC_QdrSession>();
  }
  if (result < 0) {
    session->onSocketError(result, 0);
    Report(id, true, false, true);
    return shared_ptr<NC_QdrSession>();
  }
  if (result == 0) {
    EndOfStream(session, id);
    return shared_ptr<NC_QdrSession>();
  }
  return session;
}

void QLNaclThread::OnReadCompletionCallback(int32_t result, int id) {
  shared_ptr<NC_QdrSession> session = SessionWithBytes(result, id);
  if (!session) return;
  MsgConstruction& record = session->m_msgConstruction;
  switch (record.DirectBytesRead(result)) {
    case MsgConstruction::kRefused:  // a frame over the limit: the reads end, silently
      Report(id, true, false, true);
      return;
    case MsgConstruction::kComplete:
      session->HandleClientData(record.buf, record.pktLen);
      record.Reset();
      Report(id, true, true, false);
      return;
    case MsgConstruction::kReadMore:
      Report(id, true, true, false);
      return;
  }
}

void QLNaclThread::ActivateGatewayReadOnThread(const shared_ptr<NC_QdrSession>& session, int id) {
  char* where = nullptr;
  int count = 0;
  if (!session->m_msgConstruction.GatewayReadTarget(&where, &count)) {
    session->m_msgConstruction.Reset();
    Report(id, true, false, true);
    return;
  }
  const int32_t result = session->m_pSocket->Read(
      where, count, readFactory_->NewCallback(&QLNaclThread::OnGatewayReadCompletionCallback, id));
  if (result == PP_ERROR_INPROGRESS) {
    Report(id, true, false, false);  // another chain reads this session already
  } else if (result != PP_OK_COMPLETIONPENDING) {
    OnGatewayReadCompletionCallback(result, id);
  }
}

void QLNaclThread::OnGatewayReadCompletionCallback(int32_t result, int id) {
  shared_ptr<NC_QdrSession> session = SessionWithBytes(result, id);
  if (!session) return;
  MsgConstruction& record = session->m_msgConstruction;
  MsgConstruction::Step step = record.GatewayBytesRead(result);
  // One read may complete several messages: each is handed over on its own.
  while (step == MsgConstruction::kComplete) {
    const int length = record.GatewayMessageLength();
    if (record.GatewayHasExcess()) {
      // The next message's first bytes follow: hand over a copy ended by a NUL.
      std::vector<char> message(record.buf, record.buf + length);
      message.push_back('\0');
      session->HandleClientData(message.data(), length);
    } else {
      session->HandleClientData(record.buf, length);
    }
    step = record.GatewayConsumeMessage();
  }
  if (step == MsgConstruction::kRefused) {  // a message the reader cannot take: the reads end
    Report(id, true, false, true);
    return;
  }
  Report(id, true, true, false);
}
