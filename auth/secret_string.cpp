/*
 * Keeps a secret in one heap buffer that is zeroed before it is freed. m_data is null exactly when
 * m_size is 0, and the moves keep it so by resetting the source's size along with its pointer.
 */
#include "scram.h"

#include <cstring>
#include <string.h>
#include <utility>

SecretString::SecretString(std::string_view bytes)
{
    if (bytes.empty())
        return;
    // One allocation of the final size: growing would leave old copies.
    m_data = std::make_unique<char[]>(bytes.size() + 1);
    std::memcpy(m_data.get(), bytes.data(), bytes.size());
    m_data[bytes.size()] = '\0';
    m_size = bytes.size();
}

SecretString::~SecretString() { Wipe(); }

SecretString::SecretString(SecretString&& other) noexcept
    : m_data(std::move(other.m_data)), m_size(std::exchange(other.m_size, 0))
{
}

SecretString& SecretString::operator=(SecretString&& other) noexcept
{
    // Without this test, assigning an object to itself would wipe the secret.
    if (this != &other) {
        Wipe();
        m_data = std::move(other.m_data);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

void SecretString::Wipe() noexcept
{
    if (m_data)
        explicit_bzero(m_data.get(), m_size + 1);
    m_data.reset();
    m_size = 0;
}
