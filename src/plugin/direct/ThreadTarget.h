#ifndef PLUGIN_THREADTARGET_H
#define PLUGIN_THREADTARGET_H

#include <string>

// What the connection threads run: each connect or work item queued for an
// id comes back here, on the connection thread chosen for it. A non-zero
// result tells the thread to report the item finished; 0 (nothing found for
// the id) leaves the item counted against its id and thread.
class IThreadTarget {
 public:
  // The values of a work item that needs more than one number or text;
  // copied whole when the item is queued and when it is posted.
  struct TargetParams {
    int iParam1 = 0;
    int iParam2 = 0;
    int iParam3 = 0;
    std::string sParam1;
    std::string sParam2;
  };

  virtual int ConnectViaThread(int token) = 0;
  virtual int SendMsgOfTypeViaThread(int token, int fnCommand) = 0;
  virtual int SendMsgOfTypeViaThread(int token, int msgType, const std::string& msg) = 0;
  virtual int SendMsgOfTypeViaThread(int token, int msgType, int cmd) = 0;
  virtual int SendMsgOfTypeViaThread(int token, int msgType, const TargetParams& targetParams) = 0;

 protected:
  // Targets are not deleted through this interface.
  ~IThreadTarget() = default;
};

#endif  // PLUGIN_THREADTARGET_H
