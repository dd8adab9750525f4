// toneregistry: reads and writes values of the per-user registry store that
// the installer reads its game folder from.
#include <cstring>

#include "platform/registry.h"
#include "platform/text.h"
#include "tools/common/tool_cli.h"

// Gets, sets or deletes a string value under HKEY_CURRENT_USER in the registry store. The key,
// name and value come in as UTF-8 and are converted to code page 932 before any registry call, so
// text that does not convert is refused first. Set creates the key if needed. Delete and get open
// an existing key, with delete also asking for the right to set values. Get asks for the size
// first, reads the value into a buffer of that size, then prints it converted back to UTF-8.
// Describe turns each failing status into the message shown.
static const char* kTool = "toneregistry";

// Accepts the key with or without the HKEY_CURRENT_USER (or HKCU) root.
static bool KeyCp932(const std::string& utf8, std::string* out) {
    std::string key = utf8;
    // A key such as "HKCU\SOFTWARE\x" becomes "SOFTWARE\x"; a key without either root passes
    // unchanged.
    for (const char* root : {"HKEY_CURRENT_USER\\", "HKCU\\"})
        if (key.compare(0, strlen(root), root) == 0) key = key.substr(strlen(root));
    char text[kRegistryKeyText];
    // The conversion fails when the key is not valid text or does not fit kRegistryKeyText bytes.
    if (!Text_Utf8ToCp932(key.c_str(), text, sizeof text)) return false;
    *out = text;
    return true;
}

static std::string Describe(LSTATUS status) {
    switch (status) {
        case ERROR_FILE_NOT_FOUND: return "no such key or value";
        case ERROR_ACCESS_DENIED: return std::string("cannot read or write ") + Registry_Path();
        case ERROR_INVALID_DATA: return "the value is not valid text";
        case ERROR_INVALID_PARAMETER: return "the key or name is not valid text or is too long";
    }
    // Any other status is shown as its number.
    return "error " + std::to_string(status);
}

int main(int argc, char** argv) {
    ToolCommandLine app{
        "Reads and writes values of the per-user registry store (HKEY_CURRENT_USER), kept in "
        "$TONE_REGISTRY, else $XDG_CONFIG_HOME/tonecore/registry."};
    app.RequireSubcommand();
    std::string key, name, value;
    ToolCommand get = app.Subcommand("get", "print a value");
    ToolCommand set = app.Subcommand("set", "set a value, creating its key");
    ToolCommand del = app.Subcommand("delete", "delete a value");
    for (ToolCommand sub : {get, set, del}) {
        sub.Option("key", key, "key, e.g. SOFTWARE\\Corvane\\Csetup").Required();
        sub.Option("name", name, "value name").Required();
    }
    set.Option("value", value, "the text").Required();
    int exitCode = 0;
    if (!Tool_ParseCommandLine(app, kTool, argc, argv, &exitCode)) return exitCode;

    std::string keyText, nameText, valueText;
    char buffer[kRegistryKeyText];
    if (!KeyCp932(key, &keyText)) return ToolFail(kTool, "key is not valid text or is too long");
    if (!Text_Utf8ToCp932(name.c_str(), buffer, sizeof buffer)) return ToolFail(kTool, "name is not valid text");
    nameText = buffer;
    // A character takes no more bytes in CP932 than in UTF-8, so the UTF-8 length plus one for the
    // NUL is enough.
    std::vector<char> converted(value.size() + 1);
    if (!Text_Utf8ToCp932(value.c_str(), converted.data(), converted.size()))
        return ToolFail(kTool, "value does not convert to code page 932");
    valueText = converted.data();

    HKEY hk;
    LSTATUS status;
    if (set.Parsed()) {
        status = RegCreateKeyExA(HKEY_CURRENT_USER, keyText.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &hk, nullptr);
        if (status == ERROR_SUCCESS) {
            status = RegSetValueExA(hk, nameText.c_str(), 0, REG_SZ, (const BYTE*)valueText.c_str(),
                                    (DWORD)valueText.size() + 1);
            RegCloseKey(hk);
        }
        return status == ERROR_SUCCESS ? 0 : ToolFail(kTool, key + "\\" + name + ": " + Describe(status));
    }
    // Deleting a value needs the right to set values in its key.
    status =
        RegOpenKeyExA(HKEY_CURRENT_USER, keyText.c_str(), 0, del.Parsed() ? KEY_READ | KEY_SET_VALUE : KEY_READ, &hk);
    if (status != ERROR_SUCCESS) return ToolFail(kTool, key + ": " + Describe(status));
    if (del.Parsed()) {
        status = RegDeleteValueA(hk, nameText.c_str());
        RegCloseKey(hk);
        return status == ERROR_SUCCESS ? 0 : ToolFail(kTool, key + "\\" + name + ": " + Describe(status));
    }
    DWORD size = 0;
    // A null data pointer only asks for the value's size.
    status = RegQueryValueExA(hk, nameText.c_str(), nullptr, nullptr, nullptr, &size);
    // At least one byte, so that data() points at a buffer even for an empty value.
    std::vector<char> data(size ? size : 1);
    if (status == ERROR_SUCCESS)
        status = RegQueryValueExA(hk, nameText.c_str(), nullptr, nullptr, (BYTE*)data.data(), &size);
    RegCloseKey(hk);
    if (status != ERROR_SUCCESS) return ToolFail(kTool, key + "\\" + name + ": " + Describe(status));
    // One CP932 byte never becomes more than three UTF-8 bytes, so three per byte plus the NUL is
    // enough.
    std::vector<char> shown(data.size() * 3 + 1);
    if (!Text_Cp932ToUtf8(data.data(), shown.data(), shown.size())) return ToolFail(kTool, "value is not valid text");
    printf("%s\n", shown.data());
    return 0;
}
