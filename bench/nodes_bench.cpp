// Connecting N students as the node directory sees it: each new session asks for its node
// (an empty attribute set, as the sessions pass) and then stores its address and transport
// in it. Against a plain console that keeps its students in a hash map by address. Linear
// time shows as the same ratio at every N, and as times that double with N.

#include <benchmark/benchmark.h>

#include <boost/pointer_cast.hpp>
#include <boost/shared_ptr.hpp>

#include <string>
#include <unordered_map>
#include <vector>

#include "bench/ratio_main.h"
#include "nc_korvath/base/dataobject.h"
#include "nc_korvath/base/tags.h"
#include "nc_korvath/node/nodes.h"

namespace {

std::vector<std::string> addresses(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("127.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
  return out;
}

void BM_directory(benchmark::State& state) {
  const std::vector<std::string> students = addresses(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    boost::shared_ptr<korvath::CNodes> nodes = korvath::CNodes::create(korvath::CObject::Null, "");
    for (const std::string& address : students) {
      boost::shared_ptr<korvath::ISettable> node = boost::dynamic_pointer_cast<korvath::ISettable>(
          nodes->findOrMakeNode(kClient, korvath::CDataObject::create(korvath::CObject::Null, "")));
      node->setTaggedVal(korvath::tagAddress, address);
      node->setTaggedVal(korvath::tagTransport, 2);
    }
    benchmark::DoNotOptimize(nodes.get());
  }
}

void BM_plain(benchmark::State& state) {
  const std::vector<std::string> students = addresses(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::unordered_map<std::string, int> known;
    int next = 0;
    for (const std::string& address : students) {
      auto it = known.find(address);
      if (it == known.end()) known.emplace(address, next++);
    }
    benchmark::DoNotOptimize(known.size());
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int n : {1000, 2000, 4000}) {
    benchmark::RegisterBenchmark(("directory/connect_" + std::to_string(n)).c_str(), BM_directory)->Arg(n);
    benchmark::RegisterBenchmark(("plain/connect_" + std::to_string(n)).c_str(), BM_plain)->Arg(n);
  }
  return bench::RunWithRatios(argc, argv, "plain", {"directory"});
}
