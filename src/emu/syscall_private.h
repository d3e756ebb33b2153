// Handlers of the system-call table, by the file that holds them.
#pragma once

#include "emu/sh4.h"
#include "emu/syscall_rules.h"
#include "emu/syscall_table.h"

namespace emu {

// Standard library rows, carried out on guest memory with every pointer checked.
u32 sc_addr_errno(Sh4Context* ctx);
u32 sc_strlen(Sh4Context* ctx);
u32 sc_strrev(Sh4Context* ctx);
u32 sc_strncmp(Sh4Context* ctx);
u32 sc_strcmp(Sh4Context* ctx);
u32 sc_memcmp(Sh4Context* ctx);
u32 sc_memmove(Sh4Context* ctx);
u32 sc_rand(Sh4Context* ctx);
u32 sc_sscanf(Sh4Context* ctx);
u32 sc_memcpy(Sh4Context* ctx);
u32 sc_memset(Sh4Context* ctx);
u32 sc_sprintf(Sh4Context* ctx);
u32 sc_strcpy(Sh4Context* ctx);
u32 sc_strncpy(Sh4Context* ctx);
u32 sc_strcat(Sh4Context* ctx);
u32 sc_uprintf(Sh4Context* ctx);  // uprintf, iprintf and printf

// GOS kernel and platform helper rows.
u32 sc_strnrev(Sh4Context* ctx);
u32 sc_gos_create(Sh4Context* ctx);
u32 sc_gos_resume(Sh4Context* ctx);
u32 sc_gos_suspend(Sh4Context* ctx);
u32 sc_gos_getprio(Sh4Context* ctx);
u32 sc_gos_chprio(Sh4Context* ctx);
u32 sc_gos_getpid(Sh4Context* ctx);
u32 sc_gos_getname(Sh4Context* ctx);
u32 sc_gos_kill(Sh4Context* ctx);
u32 sc_gos_pcreate(Sh4Context* ctx);
u32 sc_gos_psend(Sh4Context* ctx);
u32 sc_gos_ppeek(Sh4Context* ctx);
u32 sc_gos_preceive(Sh4Context* ctx);
u32 sc_gos_pdelete(Sh4Context* ctx);
u32 sc_gos_pcount(Sh4Context* ctx);
u32 sc_gos_screate(Sh4Context* ctx);
u32 sc_gos_signal(Sh4Context* ctx);
u32 sc_gos_wait(Sh4Context* ctx);
u32 sc_gos_sdelete(Sh4Context* ctx);
u32 sc_gos_getmem(Sh4Context* ctx);
u32 sc_gos_freemem(Sh4Context* ctx);
u32 sc_gos_mkpool(Sh4Context* ctx);
u32 sc_gos_getbuf(Sh4Context* ctx);
u32 sc_gos_freebuf(Sh4Context* ctx);
u32 sc_gos_sleep(Sh4Context* ctx);
u32 sc_gos_sleep10(Sh4Context* ctx);
u32 sc_gos_sleepms(Sh4Context* ctx);
u32 sc_gos_init(Sh4Context* ctx);
u32 sc_gos_open(Sh4Context* ctx);
u32 sc_gos_read(Sh4Context* ctx);
u32 sc_gos_write(Sh4Context* ctx);
u32 sc_gos_putc(Sh4Context* ctx);
u32 sc_gos_getc(Sh4Context* ctx);
u32 sc_gos_control(Sh4Context* ctx);
u32 sc_gos_close(Sh4Context* ctx);
u32 sc_env_get_perf_count(Sh4Context* ctx);
u32 sc_env_get_elapsed_time(Sh4Context* ctx);
u32 sc_snd_get_duration_sample(Sh4Context* ctx);
u32 sc_env_get_rom_graph_start_add(Sh4Context* ctx);
u32 sc_get_ovx_media_id(Sh4Context* ctx);
u32 sc_nrresume(Sh4Context* ctx);
u32 sc_audit_time(Sh4Context* ctx);

// Warns once that row i's native is not installed; answers 0.
u32 not_available(Sh4Context* ctx, int i);

}  // namespace emu
