/*
 * Turns a protocol value into its name or into a new codec object that the caller owns.
 */
#include "grid/serial/GridSerialCodec.h"

std::unique_ptr<GridSerialCodec> makeMextCodec();
std::unique_ptr<GridSerialCodec> makeSeriesCodec();
std::unique_ptr<GridSerialCodec> makeFortyHCodec();

const char* gridSerialProtocolName(GridSerialProtocol protocol)
{
    switch (protocol) {
    case GridSerialProtocol::fortyH: return "40h";
    case GridSerialProtocol::series: return "series";
    case GridSerialProtocol::mext: break;
    }
    return "mext";
}

std::unique_ptr<GridSerialCodec> makeGridSerialCodec(GridSerialProtocol protocol)
{
    switch (protocol) {
    case GridSerialProtocol::fortyH: return makeFortyHCodec();
    case GridSerialProtocol::series: return makeSeriesCodec();
    // Leaving the switch here lets the final return serve mext as well as a value outside the
    // enumerators, so no path ends without a codec.
    case GridSerialProtocol::mext: break;
    }
    return makeMextCodec();
}
