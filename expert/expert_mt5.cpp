// VelmoraBridge.mq5 compiled as C++ inside the MQL5 stand-ins' namespace.
#define VELMORA_FLAVOUR mql5
#define VELMORA_SOURCE "expert/VelmoraBridge.mq5"
#define VELMORA_NAME "mt5"
#define VELMORA_ENTRY Mt5
#include "expert/expert_flavour.inc"
