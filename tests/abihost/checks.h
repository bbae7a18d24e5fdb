// The groups of checks the ABI test host runs in every pass.
#pragma once

void CheckExports();      // QXVELTDefProps, LoadEffect, UnLoadEffect, the object's layout
void CheckBaseSlots();    // the slots the mixer leaves to the base
void CheckMixerSlots();   // names, I/O info, host values, forwarding
void CheckProperties();   // registration records, property values, pin-type changes
void CheckProcess();      // block processing in all five sample types
void CheckDestruction();  // UnLoadEffect and slot 0 with and without release

// Calls compiled from the class declaration itself, `delete` included.
void CheckHostCompiledCalls();
