#ifndef KORVATH_BASE_WORKERS_H
#define KORVATH_BASE_WORKERS_H

#include <cstddef>
#include <map>
#include <vector>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "nc_korvath/base/syncedqueue.h"
#include "nc_korvath/base/thread.h"

namespace korvath {

typedef boost::function<void()> PerformFunc;

// One thread of the pool: runs the jobs its source hands it until it gets an empty one.
class worker {
 public:
  typedef PerformFunc Job;
  typedef boost::function<Job()> GetJobCallback;
  typedef boost::function<void(int)> RetiringWorkerCallback;

  // Starts the thread and returns the worker it built; empty when the thread cannot start.
  static boost::shared_ptr<worker> create(unsigned id, const GetJobCallback& getJob,
                                          const RetiringWorkerCallback& retiring);

  virtual ~worker();
  worker(const worker&) = delete;
  worker& operator=(const worker&) = delete;

  // Joins the worker's thread.
  bool wait();
  unsigned get_id() const { return m_id; }
  bool isA() const { return true; }

 protected:
  static void* workerThread(void* arg);

 private:
  worker(unsigned id, const GetJobCallback& getJob, const RetiringWorkerCallback& retiring);

  void work();
  void retire();

  GetJobCallback m_getJob;
  RetiringWorkerCallback m_retiring;
  boost::shared_ptr<thread> m_thread;
  mutex m_lock;
  unsigned m_id;
};

// The process-wide pool: a job queue and the workers that drain it. It grows on demand up to
// its maximum and shrinks to its minimum when jobs run out.
class workers {
 public:
  typedef PerformFunc Job;

  // The first call sets the bounds; later calls change nothing until deinitialize.
  static void initialize(size_t min, size_t max);
  // Queues the job and starts a worker when one is needed. Returns whether the pool is
  // initialised; an uninitialised pool keeps the job but starts no worker.
  static bool perform(const Job& job);
  // Drops the queued jobs, stops every worker and waits for their threads.
  static void deinitialize();

 private:
  static Job getJobCallback(unsigned id);
  static void retiringWorkerCallback(unsigned id);
  static void clearJobs();
  static void clearWorkers();
  static void retireLocked(unsigned id);
  static void joinRetired();

  typedef std::map<unsigned, boost::shared_ptr<worker> > worker_map;

  static mutex m_lock;
  static worker_map m_workers;
  static bool m_initialized;
  static size_t m_min;
  static size_t m_max;
  static size_t m_waiting_workers;
  static CSynchronizedQueue<Job> m_jobs;
  static unsigned m_next_worker_id;
  // Workers that left the table on their own, kept until their threads are joined.
  static std::vector<boost::shared_ptr<worker> > m_retired;

  friend struct workers_test_access;
};

}  // namespace korvath

#endif  // KORVATH_BASE_WORKERS_H
