// The users who may log in to the web view: names with salted password hashes (Argon2id) read from
// a file the program never writes.
#pragma once

#include <map>
#include <string>
#include <string_view>

class CWebUsers {
public:
    // Longest name and most users a file may hold.
    static constexpr std::size_t kMaxNameLength = 64;
    static constexpr std::size_t kMaxUsers = 1000;

    CWebUsers();

    // "name:hash" lines; blank lines and '#' comments skipped, a line that does not fit is logged and
    // left out. False, with a log line, when the file cannot be read or holds no user.
    bool Read(const std::string& strPath);
    bool Empty() const { return m_users.empty(); }
    // True when the user exists and the password matches. An unknown name costs one verification
    // too, so the answer's time does not tell which names exist. Any thread.
    bool Verify(std::string_view user, std::string_view password) const;
    // The hash to write into the users file for a password; empty when hashing failed.
    static std::string HashPassword(std::string_view password);

private:
    std::map<std::string, std::string, std::less<>> m_users;
};
