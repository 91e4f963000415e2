#pragma once

#include <algorithm>
#include <array>
#include <functional>

namespace velmora {

// The five fields that can make two messages equal, in the order of the field list.
enum class SearchField { Subject = 0, Body = 1, DisplayTo = 2, DisplayFrom = 3, Size = 4 };

// The ticks of the field list. The window's check list shows them; the key builder reads them at the moment
// it builds a key, so a change during a search affects the keys built from then on.
class FieldTicks
{
public:
    static constexpr int kCount = 5;
    // The key takes the whole body; a longer one cannot be compared whole and makes the message unreadable for
    // the search.
    static constexpr int kBodyLimit = 32 * 1024 * 1024;

    using Values = std::array<bool, kCount>;

    FieldTicks() { CheckDefaultFields(); }
    explicit FieldTicks(const Values& values)
        : m_ticks(values)
    {
    }
    Values values() const { return m_ticks; }

    bool isChecked(int index) const { return index >= 0 && index < kCount && m_ticks[index]; }
    bool isChecked(SearchField field) const { return m_ticks[static_cast<int>(field)]; }
    void setChecked(int index, bool checked);

    // Unticks every field, then ticks Subject and Body.
    void CheckDefaultFields();
    void UncheckAll();

    // Called after every change, so that a view can follow.
    void setOnChanged(std::function<void()> handler) { m_onChanged = std::move(handler); }

    bool operator==(const FieldTicks& other) const { return m_ticks == other.m_ticks; }

    // The ticks but Body: the fields a message's header (and its size) give without reading its body.
    static Values headerPart(Values values)
    {
        values[static_cast<int>(SearchField::Body)] = false;
        return values;
    }
    // Whether a search with these ticks narrows by header fields first: the body is ticked, and so is at least one
    // other field. Two messages are then equal when their header fields are equal and their whole keys are too
    // (so a subject that runs on into the body never makes two different messages equal), and a message whose
    // header fields no other message shares needs no body read.
    static bool narrowsByHeaders(const Values& values)
    {
        const Values header = headerPart(values);
        return values[static_cast<int>(SearchField::Body)]
            && std::find(header.begin(), header.end(), true) != header.end();
    }
    // One bit per tick, in list order.
    static unsigned mask(const Values& values)
    {
        unsigned bits = 0;
        for (int i = 0; i < kCount; ++i) {
            bits |= values[i] ? 1U << i : 0U;
        }
        return bits;
    }

private:
    void changed();

    std::array<bool, kCount> m_ticks {};
    std::function<void()> m_onChanged;
};

} // namespace velmora
