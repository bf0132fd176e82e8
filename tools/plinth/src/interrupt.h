// SIGINT and SIGTERM set a flag that long loops check, so that everything
// unwinds and removes its temporary files; main() then dies by the signal.
#pragma once

void catch_interrupts();
bool interrupted();
void reraise_interrupt();
