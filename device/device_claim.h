// SPDX-License-Identifier: Apache-2.0
/* The node-ID claim at start: one device per node-ID and interface on a
 * host, since a twin would answer every request a second time. */
#ifndef DEVICE_CLAIM_H
#define DEVICE_CLAIM_H

/* Exit code of a start refused because the node-ID cannot be claimed on the
 * interface, as a rule because another process of this host uses it there
 * (0 to 15 belong to the reference device's other start-up steps). */
#define DEVICE_EXIT_NODE_ID_IN_USE 16

/* Claims can_node_id on the interface of can_interface_name
 * (device_options.h), by its index, for the life of the process; the CAN
 * driver must be initialised (it knows the interface's index). true when
 * claimed; the driver's wait then also answers refused starts that ask who
 * holds the claim. false after the line "node-ID N is already in use on IF
 * by another process of this host" and a line that names the holder ("held
 * by pid P, user U (uid N), command C", or what the kernel says short of
 * that) when another process holds it, or "node-ID N on IF could not be
 * claimed" for any other failure, all on stdout. */
bool device_claim_node_id(void);

#endif
