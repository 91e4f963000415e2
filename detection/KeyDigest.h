#pragma once

#include "platform/EqualityForm.h"

#include <QByteArray>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

struct evp_md_ctx_st; // OpenSSL's digest context

namespace velmora {

// 128 bits of a SHA-256 digest of a key's equality form. Equal keys give equal digests; different keys collide with
// a probability far below that of a disk error.
struct KeyDigest
{
    std::uint64_t high = 0;
    std::uint64_t low = 0;

    bool operator==(const KeyDigest&) const = default;
};

// Turns keys into digests under the key equality. Holds scratch buffers, so one maker serves one thread.
class KeyDigestMaker
{
public:
    explicit KeyDigestMaker(const KeyCollator& collator);
    ~KeyDigestMaker();
    KeyDigestMaker(const KeyDigestMaker&) = delete;
    KeyDigestMaker& operator=(const KeyDigestMaker&) = delete;

    // `attachments`: the digests of the body's other parts (IOEMessage::GetAttachmentDigest), or empty.
    KeyDigest digest(const QString& key, const QByteArray& attachments = {});
    // One digest of the ticks `mask` and two digests: a message's header key and its whole key, so that messages
    // are equal only when both are, and keys built with other ticks never meet.
    KeyDigest combine(unsigned mask, const KeyDigest& first, const KeyDigest& second = {});

private:
    // The first 128 bits of SHA-256 over `pieces` in order.
    KeyDigest sha256Of(std::initializer_list<std::pair<const void*, std::size_t>> pieces);

    EqualityFormBuilder m_forms;
    std::vector<unsigned char> m_narrow; // the form a byte a unit, when every unit fits
    ::evp_md_ctx_st* m_context;
};

} // namespace velmora
