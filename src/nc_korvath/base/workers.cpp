#include "nc_korvath/base/workers.h"

#include <boost/bind/bind.hpp>

namespace korvath {

// ---- worker ----

namespace {

// Lives on the creator's stack until the new thread has built its worker.
struct worker_start {
  unsigned id;
  const worker::GetJobCallback* getJob;
  const worker::RetiringWorkerCallback* retiring;
  boost::shared_ptr<worker> result;
  boost::shared_ptr<waitable_event> ready;
};

}  // namespace

worker::worker(unsigned id, const GetJobCallback& getJob, const RetiringWorkerCallback& retiring)
    : m_getJob(getJob), m_retiring(retiring), m_id(id) {}

worker::~worker() {}

boost::shared_ptr<worker> worker::create(unsigned id, const GetJobCallback& getJob,
                                         const RetiringWorkerCallback& retiring) {
  worker_start start;
  start.id = id;
  start.getJob = &getJob;
  start.retiring = &retiring;
  start.ready = waitable_event::create();
  boost::shared_ptr<thread> t = thread::create("worker", &worker::workerThread, &start, nullptr);
  if (!t) return boost::shared_ptr<worker>();
  start.ready->wait();
  // The record that create returned, not current_thread(): a lookup by handle can meet the
  // record of an ended thread whose handle value has been reused. Nothing reads it before
  // the worker is published.
  start.result->m_thread = t;
  return start.result;
}

void* worker::workerThread(void* arg) {
  worker_start* start = static_cast<worker_start*>(arg);
  boost::shared_ptr<worker> self(new worker(start->id, *start->getJob, *start->retiring));
  start->result = self;
  // Our own share of the event: the creator's record may be gone once it is set.
  boost::shared_ptr<waitable_event> ready = start->ready;
  ready->set();

  self->work();
  self->retire();
  return nullptr;
}

bool worker::wait() {
  if (m_thread) m_thread->join(nullptr);
  return true;
}

void worker::work() {
  for (;;) {
    Job job = m_getJob();
    if (!job) break;
    job();
  }
}

void worker::retire() {
  if (m_retiring) m_retiring(static_cast<int>(m_id));
}

// ---- workers ----

mutex workers::m_lock;
workers::worker_map workers::m_workers;
bool workers::m_initialized = false;
size_t workers::m_min = 0;
size_t workers::m_max = 0;
size_t workers::m_waiting_workers = 0;
CSynchronizedQueue<workers::Job> workers::m_jobs;
unsigned workers::m_next_worker_id = 0;
std::vector<boost::shared_ptr<worker> > workers::m_retired;

void workers::initialize(size_t min, size_t max) {
  scoped_lock<mutex> guard(m_lock);
  if (m_initialized) return;
  m_min = min;
  m_max = max;
  m_initialized = true;
}

bool workers::perform(const Job& job) {
  joinRetired();
  // An empty job would stop the worker that takes it.
  if (job) m_jobs.enqueue(job);
  scoped_lock<mutex> guard(m_lock);
  bool initialized = m_initialized;
  if (job && initialized && m_jobs.size() > m_waiting_workers && m_workers.size() < m_max) {
    unsigned id = ++m_next_worker_id;
    boost::shared_ptr<worker> w =
        worker::create(id, boost::bind(&workers::getJobCallback, id),
                       worker::RetiringWorkerCallback(&workers::retiringWorkerCallback));
    // A thread that did not start leaves no entry; its job stays queued.
    if (w) m_workers[id] = w;
  }
  return initialized;
}

void workers::deinitialize() {
  bool initialized;
  {
    scoped_lock<mutex> guard(m_lock);
    initialized = m_initialized;
    m_initialized = false;
  }
  if (!initialized) return;
  clearJobs();
  clearWorkers();
}

workers::Job workers::getJobCallback(unsigned id) {
  scoped_lock<mutex> guard(m_lock);
  if (m_waiting_workers >= m_jobs.size() && m_workers.size() >= m_min) {
    // Leave the table in this same hold, so that perform never counts a worker that is
    // already on its way out.
    retireLocked(id);
    return Job();
  }
  ++m_waiting_workers;
  guard.unlock();
  Job job = m_jobs.dequeue();
  guard.lock();
  --m_waiting_workers;
  return job;
}

void workers::retiringWorkerCallback(unsigned id) {
  scoped_lock<mutex> guard(m_lock);
  retireLocked(id);
}

void workers::retireLocked(unsigned id) {
  worker_map::iterator it = m_workers.find(id);
  if (it == m_workers.end()) return;
  m_retired.push_back(it->second);
  m_workers.erase(it);
}

void workers::joinRetired() {
  std::vector<boost::shared_ptr<worker> > retired;
  {
    scoped_lock<mutex> guard(m_lock);
    retired.swap(m_retired);
  }
  // Unlocked: a retiring worker still takes the lock on its way out.
  for (size_t i = 0; i < retired.size(); ++i) retired[i]->wait();
}

void workers::clearJobs() { m_jobs.clear(); }

void workers::clearWorkers() {
  worker_map stopping;
  {
    scoped_lock<mutex> guard(m_lock);
    stopping.swap(m_workers);
  }
  for (size_t i = 0; i < stopping.size(); ++i) m_jobs.enqueue(Job());
  for (worker_map::iterator it = stopping.begin(); it != stopping.end(); ++it) it->second->wait();
  stopping.clear();
  joinRetired();
  // A worker that retired by itself left its stop marker behind; a later worker must not
  // take it for its own.
  clearJobs();
}

}  // namespace korvath
