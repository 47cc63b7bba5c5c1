// Binds XL_Init through a binding table with its default places and prints the
// file it came from. The binding-place tests copy this program into installed
// and portable trees and run it there.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "download/binding_table.h"

int main() {
    corvane::DynamicBindingTable table({}, [](std::string_view caption, std::string_view text) {
        std::printf("%s: %s\n", std::string(caption).c_str(), std::string(text).c_str());
    });
    void* address = table.Resolve(corvane::BindingEntry::XL_Init);
    if (table.Failed()) return 3;
    Dl_info info{};
    if (!address || dladdr(address, &info) == 0 || !info.dli_fname) return 4;
    std::printf("loaded %s\n", info.dli_fname);
    return 0;
}
