#ifndef HOST_WEB_CLASS_ROSTER_H
#define HOST_WEB_CLASS_ROSTER_H

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/web/class_reading.h"
#include "host/web/class_ref.h"

namespace host {
namespace web {

// The students and their tiles: for each student alive what the teacher sees of it (its
// state, names, lock, help request, registration, site), and the students that ended,
// whose tiles stay until the teacher removes them. A tile is keyed by the student's address
// (the port its connect asked for, or the one its address carries), a gateway's student by
// the gateway and its address, and a student with neither by its id until its connection
// says its address.
class ClassRoster {
 public:
  // Ended tiles kept at most: beyond, the oldest goes.
  static constexpr size_t kMaxEnded = 1000;
  static constexpr int kDefaultPort = 5405;

  struct Student {
    uint32_t id = 0;
    uint64_t order = 0;  // when it was announced
    std::string key;
    bool awaiting = false;  // keyed by its id until its connection says its address
    std::string address, gateway;
    int port = 0;
    bool connected = false, locked = false;
    std::string name, user;
    // Its registration: asked and waiting; what was asked (a JSON object of texts); the answer.
    bool registration = false, asked = false, answered = false;
    std::string request = "{}", answer = "{}";
    bool help = false;
    std::string helpName, helpMessage;
    int64_t helpAt = 0;
    uint64_t helpSeq = 0;
    bool site = false;
    std::string url, title;
    int64_t siteAt = 0;
    bool hasPlatform = false;
    int platform = 0;
    bool hasAgent = false;
    std::string agent;
    bool ended = false;
    uint64_t endedSeq = 0;  // when it ended, among the ended
    int endCode = 0, endReason = 0;
  };

  // Where a connect asked to reach its student: the address as the connect names it, and
  // the port it asked for (0: none).
  struct Connect {
    bool asked = false;
    std::string host;
    int port = 0;
  };

  const Student* Find(uint32_t id) const;
  // The student whose tile has this key: the first announced of those alive with it, else
  // the ended one.
  const Student* TileOf(const std::string& key) const;

  // NC 1 of a student (`info`: what it announces), with the connect it answers.
  void Add(uint32_t id, const Json::Value& info, const Connect& connect, ClassChanges* changed);
  // The student leaves without a tile (closed, replaced).
  void Remove(uint32_t id, ClassChanges* changed);
  // The student's end: its tile stays, with the end, unless another student alive has its key.
  void End(uint32_t id, int code, int reason, ClassChanges* changed);

  // Events about a student alive (NC 4, 8, 12, 71, 80, 81, 235); `now` in ms since 1970.
  void ApplyEvent(const Event& event, int64_t now, ClassChanges* changed);
  void Lock(uint32_t id, bool locked, ClassChanges* changed);
  void AskRegistration(uint32_t id, const std::string& request, ClassChanges* changed);
  void CancelRegistration(uint32_t id, ClassChanges* changed);
  void ClearHelp(uint32_t id, ClassChanges* changed);
  void RemoveEnded(const std::string& key, ClassChanges* changed);
  void RemoveAllEnded(ClassChanges* changed);

  // Every tile's key: the ended ones, oldest first, then those alive in the order announced.
  std::vector<std::string> Keys() const;
  // The ids of the students alive.
  std::vector<uint32_t> Ids() const;
  size_t EndedCount() const { return ended_.size(); }

 private:
  Student* Live(uint32_t id);
  void Index(const Student& student);
  void Unindex(const Student& student);
  // By value: the key may be the one kept with the tile.
  void DropEnded(const std::string key, ClassChanges* changed);
  void Rekey(Student* student, const std::string& key, ClassChanges* changed);

  std::map<uint32_t, Student> live_;
  // Keys of the students alive: key -> order -> id.
  std::map<std::string, std::map<uint64_t, uint32_t>> keys_;
  std::map<std::string, Student> ended_;
  std::map<uint64_t, std::string> ended_order_;  // endedSeq -> key
  uint64_t order_ = 0;
  uint64_t ended_seq_ = 0;
  uint64_t help_seq_ = 0;
};

// Reads "a.b.c.d" or "a.b.c.d:port" (blanks around it aside) into the address written
// plainly ("010.0.0.5" is 10.0.0.5) and the port (0 when none); false when it is not one.
bool SplitAddress(const std::string& text, std::string* address, int* port);

}  // namespace web
}  // namespace host

#endif  // HOST_WEB_CLASS_ROSTER_H
