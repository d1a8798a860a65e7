#include "plugin/direct/QLNaclThread.h"

#include "nc_korvath/session/isession.h"
#include "plugin/direct/DA_Dividodo.h"
#include "plugin/direct/NC_QdrSession.h"
#include "plugin/direct/QLNaclThreadManager.h"
#include "plugin/page/MessageController.h"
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
  if (handled != 0) {
    Report(id, false, false, false);
  } else if (m_pManager) {
    // Found nothing: the binding stays as it was, the load does not.
    m_pManager->DecrementTask(this);
  }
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
  // The connect only starts here and completes later on this loop. It is not
  // one of the id's work items: it gives the thread's unit of load back and
  // leaves the id's binding alone.
  if (m_pTarget) m_pTarget->ConnectViaThread(id);
  if (m_pManager) m_pManager->DecrementTask(this);
}

// ---- reads ----

bool QLNaclThread::isDisconnecting(const shared_ptr<NC_QdrSession>& session) {
  const korvath::SessionStatus status = session->status();
  return status == korvath::kSessionDisconnecting || status == korvath::kSessionDisconnected;
}

bool QLNaclThread::ReadsEnded(const shared_ptr<NC_QdrSession>& session) {
  return isDisconnecting(session) || session->ConnectionEnded() || !session->m_pSocket;
}

void QLNaclThread::ActivateRead(int id) { Post(factory_.NewCallback(&QLNaclThread::ActivateReadOnThread, id)); }

void QLNaclThread::StartReadClientData(int id) { ActivateRead(id); }

void QLNaclThread::ActivateReadOnThread(int32_t, int id) {
  shared_ptr<NC_QdrSession> session = m_sessionManager ? m_sessionManager->FindSession(id) : shared_ptr<NC_QdrSession>();
  // A chain that cannot go on still gives its unit of load back.
  if (!session || ReadsEnded(session) || !readFactory_) {
    Report(id, true, false, false);
    return;
  }
  // The session's writes run where its reads do.
  session->SetSessionLoop(message_loop());
  ReadOn(session, id);
}

void QLNaclThread::ReadOn(const shared_ptr<NC_QdrSession>& session, int id) {
  if (!m_readBuffer) m_readBuffer.reset(new char[kReadBytes + 1]);
  for (int read = 0; read < kReadsPerTurn; ++read) {
    if (session->m_pMessageController && session->m_pMessageController->PageFallingBehind(static_cast<uint32_t>(id))) {
      // Nothing waits for the page here: the chain stays this session's and tries again later.
      // The session's limits do not count the wait against the peer.
      session->ReadsWaitForThePage();
      message_loop().PostWork(readFactory_->NewCallback(&QLNaclThread::ResumeReads, id,
                                                        boost::weak_ptr<NC_QdrSession>(session)),
                              kPageBehindWaitMs);
      return;
    }
    session->ReadsGoOn();
    const int32_t result = session->m_pSocket->Read(
        m_readBuffer.get(), kReadBytes,
        readFactory_->NewOptionalCallback(&QLNaclThread::OnReadCompletionCallback, id,
                                          boost::weak_ptr<NC_QdrSession>(session)));
    if (result == PP_OK_COMPLETIONPENDING) return;
    if (result == PP_ERROR_INPROGRESS) {
      Report(id, true, false, false);  // another chain reads this session already
      return;
    }
    if (!HandleRead(session, id, result)) return;
  }
  // More has arrived than one turn takes: the next read follows the thread's other work.
  Report(id, true, true, false);
}

shared_ptr<NC_QdrSession> QLNaclThread::ChainGoesOn(int id, const boost::weak_ptr<NC_QdrSession>& reader) {
  // The one lookup of this step of the chain.
  shared_ptr<NC_QdrSession> session = m_sessionManager ? m_sessionManager->FindSession(id) : shared_ptr<NC_QdrSession>();
  if (session && session != reader.lock()) {
    // The session read for has ended and its id names a newer one: this chain gives its
    // unit of load back and leaves the newer session's reads as they are.
    if (m_pManager) m_pManager->DecrementTask(this);
    return shared_ptr<NC_QdrSession>();
  }
  if (!session || ReadsEnded(session)) {
    Report(id, true, false, false);
    return shared_ptr<NC_QdrSession>();
  }
  return session;
}

void QLNaclThread::OnReadCompletionCallback(int32_t result, int id, const boost::weak_ptr<NC_QdrSession>& reader) {
  const shared_ptr<NC_QdrSession> session = ChainGoesOn(id, reader);
  if (session && HandleRead(session, id, result)) ReadOn(session, id);
}

void QLNaclThread::ResumeReads(int32_t, int id, const boost::weak_ptr<NC_QdrSession>& reader) {
  if (const shared_ptr<NC_QdrSession> session = ChainGoesOn(id, reader)) ReadOn(session, id);
}

void QLNaclThread::EndOfStream(const shared_ptr<NC_QdrSession>& session, int id) {
  // The peer has closed its side: the reads end. A connection ended already
  // (rejected, failed, aborted) was reported; any other learns it is gone.
  if (!session->ConnectionEnded()) session->onSocketError(PP_ERROR_CONNECTION_CLOSED, 0);
  Report(id, true, false, true);
}

bool QLNaclThread::HandleRead(const shared_ptr<NC_QdrSession>& session, int id, int32_t result) {
  if (result < 0) {
    session->onSocketError(result, 0);
    Report(id, true, false, true);
    return false;
  }
  if (result == 0) {
    EndOfStream(session, id);
    return false;
  }
  const MsgConstruction::Deliver deliver = [&session](char* data, int length) {
    session->HandleClientData(data, length);
    // A packet may end the session (a reject, a finished conversation): the
    // rest of the read is not for anybody.
    return !ReadsEnded(session);
  };
  MsgConstruction& record = session->m_msgConstruction;
  const MsgConstruction::Step step = session->IsGatewayConnection()
                                         ? record.FeedGateway(m_readBuffer.get(), result, deliver)
                                         : record.FeedDirect(m_readBuffer.get(), result, deliver);
  switch (step) {
    case MsgConstruction::kReadMore:
      return true;
    case MsgConstruction::kRefused:
      // A frame over the limit or a message the reply reader refuses: the
      // peer does not speak the protocol; the connection ends, reported.
      session->onSocketError(NC_QdrSession::kRefusedInputError, 0);
      Report(id, true, false, true);
      return false;
    case MsgConstruction::kStopped:
      break;
  }
  Report(id, true, false, false);
  return false;
}
