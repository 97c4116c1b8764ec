// The library's profiles as every tool names them (`--profile NAME`, table
// rows, file names), each with the value of control code 4
// (TUL_CONTROL_PROFILE) that selects it. A profile the library gains is one
// more entry here, and every tool knows it.
#ifndef TUL_TOOLS_COMMON_PROFILES_H
#define TUL_TOOLS_COMMON_PROFILES_H

#include <string>
#include <vector>

namespace tools {

struct ProfileName {
    const char* name;
    int control;  // the value of TUL_CONTROL_PROFILE
};

constexpr const char* kDefaultProfileName = "default";
constexpr const char* kEnhancedProfileName = "enhanced";

// In the order the tools list them.
constexpr ProfileName kProfileNames[] = {{kDefaultProfileName, 0}, {kEnhancedProfileName, 1}};

// The names alone (for CLI::IsMember and messages).
inline std::vector<std::string> profileNames() {
    std::vector<std::string> names;
    for (const ProfileName& p : kProfileNames) names.emplace_back(p.name);
    return names;
}

// The entry of a name, or null.
inline const ProfileName* findProfileName(const std::string& name) {
    for (const ProfileName& p : kProfileNames) {
        if (name == p.name) return &p;
    }
    return nullptr;
}

}  // namespace tools

#endif
