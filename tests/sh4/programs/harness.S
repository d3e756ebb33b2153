! Entry points called from outside: _start under qemu-sh4 (Linux user mode), run_case from the
! interpreter. gcc's -m4 code expects FPSCR.PR = 1 and an 8-byte aligned stack on entry.
	.section .text.start, "ax"
	.align 2
	.global _start
_start:
	mov.l	.Lfpscr, r0
	lds	r0, fpscr
	mov	#-8, r0
	and	r0, r15
	mov.l	.Lmain, r0
	jsr	@r0
	nop
	mov	r0, r4		! exit status
	mov	#1, r3		! exit
	trapa	#0x17
0:	bra	0b
	nop

! u32* run_case(case_fn fn, u32 arg, u32* out): calls fn(arg, out) with the FPSCR and stack that
! gcc code expects, and returns what fn returned (the end of its output).
	.global run_case
run_case:
	mov.l	r14, @-r15
	sts.l	pr, @-r15
	sts.l	fpscr, @-r15
	mov	r15, r14
	mov	#-8, r0
	and	r0, r15
	mov.l	.Lfpscr, r0
	lds	r0, fpscr
	mov	r4, r0
	mov	r5, r4
	jsr	@r0
	mov	r6, r5
	mov	r14, r15
	lds.l	@r15+, fpscr
	lds.l	@r15+, pr
	rts
	mov.l	@r15+, r14

! long sys_write(int fd, const void* buf, u32 len)
	.global sys_write
sys_write:
	mov	#4, r3
	trapa	#0x17
	rts
	nop

	.align 2
.Lfpscr:
	.long	0x00080000
.Lmain:
	.long	qemu_main
