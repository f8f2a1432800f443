/*
 * Builds a node's text key from kind and counter, so category 7 and routine 7 stay distinct.
 */
#include "mainwindow/state/NodeId.h"

namespace vantry {

std::string NodeId::key() const {
    switch (kind) {
        case Kind::Category:
            return "Category" + std::to_string(counter);
        case Kind::Routine:
            return "Routine" + std::to_string(counter);
        case Kind::None:
            break;
    }
    return {};
}

}  // namespace vantry
