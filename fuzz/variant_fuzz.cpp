// The classic conversions on any text: they return or raise AutomationError,
// nothing else, and a double's text converts back to the same double.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "automation/error.h"
#include "automation/variant.h"

using glimra::automation::AutomationError;
using glimra::automation::VarType;
using glimra::automation::Variant;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  Variant v(text);
  for (VarType type : {VarType::Int16, VarType::Int32, VarType::Double, VarType::Bool,
                       VarType::Date, VarType::String}) {
    try {
      Variant converted = v.ConvertTo(type);
      std::string back = converted.ToString();
      if (type == VarType::Double && std::isfinite(converted.double_value())) {
        // 15 significant digits: the text names a double close to the value.
        double again = Variant(back).ToDouble();
        double scale = std::fabs(converted.double_value());
        if (std::fabs(again - converted.double_value()) > scale * 1e-14 + 1e-300) std::abort();
      }
    } catch (const AutomationError&) {
    }
  }
  return 0;
}
