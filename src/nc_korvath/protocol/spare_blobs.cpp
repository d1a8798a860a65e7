#include "nc_korvath/protocol/spare_blobs.h"

namespace korvath {

boost::shared_ptr<Blob> SpareBlobs::take(size_t n, size_t most) {
  if (n <= m_maxBytes) {
    for (size_t i = 0; i < m_blobs.size();) {
      // Held only here: nobody else can reach it any more.
      if (!m_blobs[i].unique()) {
        ++i;
      } else if (m_blobs[i]->size() > m_maxBytes) {
        // Grown past the largest kept while it was out: let go at once, whatever it is asked for.
        m_blobs.erase(m_blobs.begin() + static_cast<std::ptrdiff_t>(i));
      } else if (m_blobs[i]->size() <= most && m_blobs[i]->resize(n)) {
        return m_blobs[i];
      } else {
        ++i;
      }
    }
  }
  boost::shared_ptr<Blob> blob = Blob::create(0, nullptr, 0);
  if (!blob || !blob->resize(n)) return boost::shared_ptr<Blob>();
  if (n <= m_maxBytes && m_blobs.size() < m_count) m_blobs.push_back(blob);
  return blob;
}

}  // namespace korvath
