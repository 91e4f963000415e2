#pragma once

#include <stdexcept>

namespace velmora {

// Thrown when a message's bytes cannot be read or are no mail message at all. Message reading knows nothing of
// stores; a store lets it pass through as the failure of the operation that read the message.
class MessageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace velmora
