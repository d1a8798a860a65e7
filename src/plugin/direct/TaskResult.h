#ifndef PLUGIN_TASKRESULT_H
#define PLUGIN_TASKRESULT_H

// What a connection thread reports to the thread manager when a work item or
// a socket read of an id has finished.
struct TaskResult {
  // The task was a read of the id's socket.
  bool m_fromRead = false;
  // The next read of the id should be issued on the same thread.
  bool m_requestRead = false;
  // The reads ended in a socket error, or in a frame the transport refuses.
  bool m_socketError = false;
};

#endif  // PLUGIN_TASKRESULT_H
