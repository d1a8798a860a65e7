// What the page sends: a command text is taken apart as the dispatcher and the commands
// take it apart (fields split at ':', numbers, a JSON object read into tagged values), and
// the values of an "update" are applied to the core's names.

#include <string>

#include "fuzz_input.h"
#include "plugin/controller/MsgParameters.h"
#include "plugin/controller/jsonUtil.h"

namespace {

volatile size_t g_sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Engine::Get();
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::string fields = text;
  for (size_t i = 0; i <= text.size() && !fields.empty(); ++i) g_sink = MsgParameters::extractParameter(fields).size();
  std::string numbers = text;
  for (size_t i = 0; i <= text.size() && !numbers.empty(); ++i) g_sink = MsgParameters::extractParameterAsInt(numbers);
  g_sink = MsgParameters::numberOf(text);

  // As "start" and "update" read their text: a command name, a number, then the JSON.
  std::string rest = text;
  MsgParameters::extractParameter(rest);
  MsgParameters::extractParameterAsInt(rest);
  boost::shared_ptr<korvath::CDataObject> values = korvath::CDataObject::create(korvath::CObject::Null, "");
  JSonUtil::ExtractData(rest, values);
  JSonUtil::ExtractData(text, values);
  korvath::core::update(values);
  g_sink = korvath::core::name(korvath::kOperatorName).size();
  return 0;
}
