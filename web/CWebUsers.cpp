// Users file and password checks with libsodium's Argon2id.
#include "CWebUsers.h"

#include "WebLog.h"

#include <sodium.h>

#include <fstream>

namespace {

// A name must fit before the first ':' of its line, so ':' is refused, as are empty names, names
// over kMaxNameLength, control bytes below 0x20 and DEL; bytes from 0x80 up pass.
bool ValidName(std::string_view name)
{
    if (name.empty() || name.size() > CWebUsers::kMaxNameLength)
        return false;
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == ':' || c == 0x7F)
            return false;
    return true;
}

} // namespace

CWebUsers::CWebUsers()
{
    // Safe to call more than once; sets up the random generator and the hash functions.
    if (sodium_init() < 0)
        WebLog("libsodium could not be initialised");
}

bool CWebUsers::Read(const std::string& strPath)
{
    // Cleared first, so a failed read leaves no users from an earlier call.
    m_users.clear();
    std::ifstream file(strPath);
    if (!file) {
        WebLog("users file '%s' not read", strPath.c_str());
        return false;
    }
    std::string strLine;
    int nLineNumber = 0;
    // Reading stops after 100000 lines, whatever they hold.
    while (std::getline(file, strLine) && nLineNumber < 100000) {
        ++nLineNumber;
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        if (strLine.empty() || strLine.front() == '#')
            continue;
        const std::size_t nColon = strLine.find(':');
        const std::string_view name = std::string_view(strLine).substr(0, nColon);
        const std::string_view hash =
            nColon == std::string::npos ? std::string_view() : std::string_view(strLine).substr(nColon + 1);
        // crypto_pwhash_str_verify takes the hash in a buffer of crypto_pwhash_STRBYTES including
        // its terminating zero, hence the strict size bound.
        if (!ValidName(name) || !hash.starts_with(crypto_pwhash_STRPREFIX) || hash.size() >= crypto_pwhash_STRBYTES) {
            WebLog("users file '%s' line %d ignored (needs name:hash as --hash-password prints it)", strPath.c_str(),
                   nLineNumber);
            continue;
        }
        // The count is checked before the assignment, so once kMaxUsers names are held, even a
        // line repeating a known name ends the reading.
        if (m_users.size() == kMaxUsers) {
            WebLog("users file '%s': more than %zu users, the rest ignored", strPath.c_str(), kMaxUsers);
            break;
        }
        // A name given twice keeps its later hash.
        m_users[std::string(name)] = std::string(hash);
    }
    if (m_users.empty()) {
        WebLog("users file '%s' holds no user", strPath.c_str());
        return false;
    }
    return true;
}

bool CWebUsers::Verify(std::string_view user, std::string_view password) const
{
    // With no users there is no hash to spend the time on, so every login is refused at once.
    if (m_users.empty())
        return false;
    const auto it = m_users.find(user);
    // An unknown name is checked against some user's hash (same cost) and refused whatever it gives.
    const std::string& strHash = it != m_users.end() ? it->second : m_users.begin()->second;
    const bool bMatch = crypto_pwhash_str_verify(strHash.c_str(), password.data(), password.size()) == 0;
    return bMatch && it != m_users.end();
}

std::string CWebUsers::HashPassword(std::string_view password)
{
    // Called here as well because this static function can run without any CWebUsers, as it does
    // for --hash-password.
    if (sodium_init() < 0)
        return {};
    char hash[crypto_pwhash_STRBYTES];
    // The interactive limits fix the cost of each later Verify; libsodium writes a zero-terminated
    // string holding salt and parameters, which the return copies into the result.
    if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return {};
    return hash;
}
