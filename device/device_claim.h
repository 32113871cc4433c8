// SPDX-License-Identifier: Apache-2.0
/* The node-ID claim at start: one device per node-ID and interface on a
 * host, since a twin would answer every request a second time. */
#ifndef DEVICE_CLAIM_H
#define DEVICE_CLAIM_H

/* Exit code of a start refused because the node-ID cannot be claimed on the
 * interface, as a rule because another process of this host uses it there
 * (0 to 15 belong to the reference device's other start-up steps). */
#define DEVICE_EXIT_NODE_ID_IN_USE 16

/* Claims can_node_id on can_interface_name (device_options.h) for the life
 * of the process; the CAN driver must be initialised (it knows the
 * interface's index). true when claimed. false after the line "node-ID N is
 * already in use on IF by another process of this host" when another
 * process holds it, or "node-ID N on IF could not be claimed" for any other
 * failure, both on stdout. */
bool device_claim_node_id(void);

#endif
