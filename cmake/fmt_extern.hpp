// Included into every C++ source ahead of its own text (the root
// CMakeLists.txt). fmt's formatting engine for char text is explicitly
// instantiated in the shared libfmt; declaring that instantiation here keeps
// every object that formats text from compiling and optimising its own copy.
#pragma once
#include <fmt/format.h>

#if !defined(FMT_HEADER_ONLY) && FMT_VERSION >= 90000 && FMT_VERSION < 100000
FMT_BEGIN_NAMESPACE
namespace detail {
extern template FMT_API void vformat_to(buffer<char>&, string_view, basic_format_args<FMT_BUFFER_CONTEXT(char)>,
                                        locale_ref);
}  // namespace detail
FMT_END_NAMESPACE
#endif
