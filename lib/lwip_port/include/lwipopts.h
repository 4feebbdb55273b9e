#pragma once

// lwIP settings of this system: one stack thread with core locking, Ethernet interfaces with
// 2-byte padding (so IP headers land 4-byte aligned), sockets with select/poll for the web
// server, the DHCP client (Wi-Fi), IGMP and the multicast DNS responder (USB network), and the
// TCP throughput-test server. No IPv6, no DNS client.

// Operating system and threads
#define NO_SYS 0
#define SYS_LIGHTWEIGHT_PROT 1
#define LWIP_TCPIP_CORE_LOCKING 1
#define LWIP_TCPIP_CORE_LOCKING_INPUT 0
#define TCPIP_THREAD_NAME "LwipWorker"
#define TCPIP_THREAD_STACKSIZE 4096
#define TCPIP_THREAD_PRIO 16
#define TCPIP_MBOX_SIZE 6
#define DEFAULT_THREAD_STACKSIZE 2048
#define DEFAULT_RAW_RECVMBOX_SIZE 8
#define DEFAULT_UDP_RECVMBOX_SIZE 16
#define DEFAULT_TCP_RECVMBOX_SIZE 32
#define DEFAULT_ACCEPTMBOX_SIZE 8
#define LWIP_NETCONN_SEM_PER_THREAD 1
#define LWIP_NETCONN_FULLDUPLEX 1
#define LWIP_NETIF_API 1

// Memory
#define MEM_ALIGNMENT 8
#define MEM_SIZE (256 * 1024)
#define MEMP_NUM_PBUF 64
#define MEMP_NUM_UDP_PCB 12
#define MEMP_NUM_TCP_PCB 24
#define MEMP_NUM_TCP_PCB_LISTEN 8
#define MEMP_NUM_TCP_SEG 128
#define MEMP_NUM_NETBUF 32
#define MEMP_NUM_NETCONN 32
#define MEMP_NUM_TCPIP_MSG_API 32
#define MEMP_NUM_TCPIP_MSG_INPKT 64
#define MEMP_NUM_SYS_TIMEOUT (LWIP_NUM_SYS_TIMEOUT_INTERNAL + 12)
#define PBUF_POOL_SIZE 96
#define PBUF_POOL_BUFSIZE 1600

// Ethernet
#define LWIP_ARP 1
#define LWIP_ETHERNET 1
#define ETH_PAD_SIZE 2
#define ETHARP_SUPPORT_STATIC_ENTRIES 0

// IPv4, UDP, TCP
#define LWIP_IPV4 1
#define LWIP_IPV6 0
#define LWIP_ICMP 1
#define LWIP_RAW 1
#define LWIP_UDP 1
#define LWIP_TCP 1
#define TCP_MSS 1460
// Small enough that a full window fits the stack thread's 6-entry mailbox: a larger one only
// makes the peer overrun it and retransmit.
#define TCP_WND (4 * TCP_MSS)
#define TCP_SND_BUF (16 * TCP_MSS)
#define TCP_SND_QUEUELEN ((4 * TCP_SND_BUF + TCP_MSS - 1) / TCP_MSS)
#define TCP_LISTEN_BACKLOG 1
#define LWIP_TCP_KEEPALIVE 1
#define SO_REUSE 1
#define LWIP_DHCP 1
#define LWIP_AUTOIP 0
#define LWIP_IGMP 1
#define LWIP_DNS 0
#define LWIP_BROADCAST_PING 1
#define LWIP_MULTICAST_PING 1

// Interfaces
#define LWIP_NETIF_HOSTNAME 1
#define LWIP_NETIF_STATUS_CALLBACK 1
#define LWIP_NETIF_LINK_CALLBACK 1
#define LWIP_NETIF_EXT_STATUS_CALLBACK 1
#define LWIP_NUM_NETIF_CLIENT_DATA 2
#define LWIP_SINGLE_NETIF 0

// Sequential APIs
#define LWIP_NETCONN 1
#define LWIP_SOCKET 1
#define LWIP_SOCKET_SELECT 1
#define LWIP_SOCKET_POLL 1
#define LWIP_SOCKET_OPEN_COUNT 0
#define LWIP_COMPAT_SOCKETS 0
#define LWIP_POSIX_SOCKETS_IO_NAMES 0
#define LWIP_SO_RCVTIMEO 1
#define LWIP_SO_SNDTIMEO 1
#define LWIP_SO_RCVBUF 1
#define LWIP_TIMEVAL_PRIVATE 0

// Applications
#define LWIP_MDNS_RESPONDER 1
#define MDNS_MAX_SERVICES 2
#define LWIP_IGMP_CHECK 1

// Statistics: the mailbox drop counter is kept; nothing is printed.
#define LWIP_STATS 1
#define LWIP_STATS_DISPLAY 0
#define SYS_STATS 1

// Debug output goes to the log (see arch/cc.h); switch single areas on here when needed.
#define LWIP_DBG_MIN_LEVEL LWIP_DBG_LEVEL_ALL
#define LWIP_DBG_TYPES_ON LWIP_DBG_ON

// Per-thread semaphore of the sequential API, kept in the thread's local slot 0.
#include <lwip_port/lwip_port.h>
#define LWIP_NETCONN_THREAD_SEM_GET() ((sys_sem_t*)lwip_port_thread_sem_get())
#define LWIP_NETCONN_THREAD_SEM_ALLOC() lwip_port_thread_sem_alloc()
#define LWIP_NETCONN_THREAD_SEM_FREE() lwip_port_thread_sem_free()
