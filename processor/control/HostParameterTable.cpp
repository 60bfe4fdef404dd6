/*
 * Rearranges the parameter rows, which stand in an order of their own, into arrays indexed by host
 * position: one with the specs, one with the control ids. Both are filled together on first use
 * and never change afterwards, so a position means the same parameter in each.
 */
#include "processor/control/HostParameterTable.h"

namespace yemt {

namespace {

namespace Id = ControlParamId;

// The input slots have no row of their own (the table keeps them as one
// array); spelled out, so every id and name is a literal.
constexpr HostParameterSpec kInputSlots[Id::lastInputSlot - Id::firstInputSlot + 1] = {
    {"loop_input_slot_1", "Input Loop 1", 0.0f, 100.0f, 0.01f, 0.0f},
    {"loop_input_slot_2", "Input Loop 2", 0.0f, 100.0f, 0.01f, 0.0f},
    {"loop_input_slot_3", "Input Loop 3", 0.0f, 100.0f, 0.01f, 0.0f},
    {"loop_input_slot_4", "Input Loop 4", 0.0f, 100.0f, 0.01f, 0.0f},
    {"loop_input_slot_5", "Input Loop 5", 0.0f, 100.0f, 0.01f, 0.0f},
    {"loop_input_slot_6", "Input Loop 6", 0.0f, 100.0f, 0.01f, 0.0f},
    {"loop_input_slot_7", "Input Loop 7", 0.0f, 100.0f, 0.01f, 0.0f},
    {"loop_input_slot_8", "Input Loop 8", 0.0f, 100.0f, 0.01f, 0.0f},
    {"loop_input_slot_9", "Input Loop 9", 0.0f, 100.0f, 0.01f, 0.0f},
    {"loop_input_slot_10", "Input Loop 10", 0.0f, 100.0f, 0.01f, 0.0f},
    {"loop_input_slot_11", "Input Loop 11", 0.0f, 100.0f, 0.01f, 0.0f},
    {"loop_input_slot_12", "Input Loop 12", 0.0f, 100.0f, 0.01f, 0.0f},
    {"loop_input_slot_13", "Input Loop 13", 0.0f, 100.0f, 0.01f, 0.0f},
    {"loop_input_slot_14", "Input Loop 14", 0.0f, 100.0f, 0.01f, 0.0f},
    {"loop_input_slot_15", "Input Loop 15", 0.0f, 100.0f, 0.01f, 0.0f},
};
struct HostOrder {
    std::array<HostParameterSpec, kHostParameterCount> specs{};
    std::array<int, kHostParameterCount> controlIds{};
};

HostOrder makeHostOrder()
{
    HostOrder order;
    // Marks every position as driving nothing until a row or slot claims it. The 32 rows take 0 to
    // 27 and 43 to 46, which leaves 28 to 42 for the fifteen slots.
    order.controlIds.fill(-1);
    for (const auto& row : kLoopParameters) {
        // The index is not checked, and two rows with the same hostIndex would leave only the
        // later one.
        const auto index = static_cast<std::size_t>(row.hostIndex);
        order.specs[index] = row.host;
        order.controlIds[index] = row.id;
    }
    // The slots stand at the host indices of the same numbers as their control ids.
    for (int slot = 0; slot <= Id::lastInputSlot - Id::firstInputSlot; ++slot) {
        const auto index = static_cast<std::size_t>(Id::firstInputSlot + slot);
        order.specs[index] = kInputSlots[slot];
        order.controlIds[index] = Id::firstInputSlot + slot;
    }
    return order;
}

const HostOrder& hostOrder()
{
    // A local static is built once, even when several threads make the first call together, and
    // the references handed out stay valid until the program ends.
    static const HostOrder order = makeHostOrder();
    return order;
}

} // namespace

const std::array<HostParameterSpec, kHostParameterCount>& hostParameterTable()
{
    return hostOrder().specs;
}

int hostParameterToControlParamId(int hostIndex)
{
    if (hostIndex < 0 || hostIndex >= kHostParameterCount)
        return -1;
    return hostOrder().controlIds[static_cast<std::size_t>(hostIndex)];
}

} // namespace yemt
