// VelmoraBridge.mq4 compiled as C++ inside the MQL4 stand-ins' namespace.
#define VELMORA_FLAVOUR mql4
#define VELMORA_SOURCE "expert/VelmoraBridge.mq4"
#define VELMORA_NAME "mt4"
#define VELMORA_ENTRY Mt4
#include "expert/expert_flavour.inc"
