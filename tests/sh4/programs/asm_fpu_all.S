! Every FPU instruction over a table of edge values (zeros, infinities, NaNs, denormals and a few
! ordinary numbers), in both precisions, with even and odd register numbers and both transfer
! sizes. f_single and f_double take arg = (i << 4) | j: operands x = table[i], y = table[j].
! Left out, with the reason (the unit tests cover them): ftrc of a NaN (qemu-sh4 7.2 answers
! 0x7FFFFFFF, the chip 0x80000000); fipr and ftrv (qemu-sh4 7.2 refuses them with PR = 0 and
! computes them wrongly with PR = 1). Forms the chip leaves undefined (double arithmetic on odd
! registers, fmac/fldi with PR = 1, frchg/fschg with PR = 1) are not run.
	.include "macros.inc"
	.text

! DRn as two words, high first (the output need not be 8-byte aligned; r6 and r7 hold FPSCR for
! PR = 1 with SZ = 0 and with SZ = 1)
.macro OUTD n, l
	lds	r6, fpscr
	OUTF	fr\n
	OUTF	fr\l
	lds	r7, fpscr
.endm
! FRn = the bits in rm
.macro LD reg, rm
	lds	\rm, fpul
	fsts	fpul, \reg
.endm

! ---- single precision ---------------------------------------------------------------------------
! n op= m, with the source read back too
.macro S2 insn, n, m
	LD	\n, r1
	LD	\m, r2
	\insn	\m, \n
	OUTF	\n
	OUTF	\m
.endm
.macro SCMP insn, n, m
	LD	\n, r1
	LD	\m, r2
	\insn	\m, \n
	OUTT
.endm
! op on n, with its pair neighbour read back
.macro S1 insn, n, other
	LD	\n, r1
	LD	\other, r2
	\insn	\n
	OUTF	\n
	OUTF	\other
.endm
.macro STRC m
	LD	\m, r1
	mov	#0, r0
	fcmp/eq	\m, \m
	bf	1f
	ftrc	\m, fpul
	sts	fpul, r0
1:	OUT	r0
.endm

	.align 2
	.global f_single
f_single:
	ENTER
	sts.l	fpscr, @-r15
	mov.l	stable_addr_s, r7
	mov	r4, r0
	shlr2	r0
	shlr2	r0
	and	#15, r0
	shll2	r0
	mov.l	@(r0, r7), r1
	mov	r4, r0
	and	#15, r0
	shll2	r0
	mov.l	@(r0, r7), r2
	mov	#0, r0
	lds	r0, fpscr
	.irp	insn, fadd, fsub, fmul, fdiv
	S2	\insn, fr6, fr9
	S2	\insn, fr7, fr8
	.endr
	LD	fr5, r1
	fadd	fr5, fr5
	OUTF	fr5
	.irp	insn, fcmp/eq, fcmp/gt
	SCMP	\insn, fr6, fr9
	SCMP	\insn, fr7, fr8
	.endr
	LD	fr0, r1
	LD	fr9, r2
	LD	fr6, r1
	fmac	fr0, fr9, fr6
	OUTF	fr6
	LD	fr0, r2
	LD	fr8, r1
	LD	fr7, r2
	fmac	fr0, fr8, fr7
	OUTF	fr7
	.irp	insn, fneg, fabs, fsqrt
	S1	\insn, fr6, fr7
	S1	\insn, fr7, fr6
	.endr
	STRC	fr6
	STRC	fr9
	lds	r1, fpul
	float	fpul, fr6
	OUTF	fr6
	lds	r2, fpul
	float	fpul, fr9
	OUTF	fr9
	LD	fr6, r1
	LD	fr7, r2
	fldi0	fr7
	fldi1	fr6
	OUTF	fr6
	OUTF	fr7
	fldi0	fr10
	fldi1	fr11
	OUTF	fr10
	OUTF	fr11
	LD	fr9, r1
	flds	fr9, fpul
	sts	fpul, r0
	OUT	r0
	! 32-bit moves between registers and memory, every addressing form
	LD	fr3, r1
	LD	fr4, r2
	fmov	fr3, fr12
	fmov	fr4, fr13
	OUTF	fr12
	OUTF	fr13
	mov	r15, r8
	add	#-16, r15
	fmov.s	fr3, @-r15
	fmov.s	fr4, @-r15
	fmov.s	@r15+, fr11
	fmov.s	@r15, fr10
	mov	#4, r0
	fmov.s	fr11, @(r0, r15)
	fmov.s	@(r0, r15), fr14
	fmov.s	fr10, @r15
	fmov.s	@r15, fr15
	mov	r8, r15
	OUTF	fr10
	OUTF	fr11
	OUTF	fr14
	OUTF	fr15
	! the other bank, and 64-bit moves with SZ = 1 in single precision
	LD	fr7, r1
	frchg
	LD	fr7, r2
	LD	fr6, r1
	frchg
	OUTF	fr7
	fschg
	fmov	xd6, dr8
	fmov	dr8, xd10
	fmov	xd10, xd12
	fmov	xd12, dr2
	fschg
	OUTF	fr8
	OUTF	fr9
	OUTF	fr2
	OUTF	fr3
	OUTFPSCR fpscr_keep_s
	lds.l	@r15+, fpscr
	LEAVE
	.align 2
stable_addr_s:
	.long	stable
fpscr_keep_s:
	.long	0x003C0003

! ---- double precision (FPSCR.PR = 1; SZ = 1 for the transfers) ----------------------------------
! registers are given by number: n is DRn, whose words are FRn and FR(n + 1) = l
.macro D2 insn, n, l, m, k
	fmov	@r1, dr\n
	fmov	@r2, dr\m
	\insn	dr\m, dr\n
	OUTD	\n, \l
	OUTD	\m, \k
.endm
.macro DCMP insn, n, m
	fmov	@r1, dr\n
	fmov	@r2, dr\m
	\insn	dr\m, dr\n
	OUTT
.endm
.macro D1 insn, n, l
	fmov	@r1, dr\n
	\insn	dr\n
	OUTD	\n, \l
.endm
! a single-register op on FR`fr` of the pair DRn while PR = 1: the sign of just that register
.macro DHALF insn, n, l, fr
	fmov	@r1, dr\n
	lds	r6, fpscr
	\insn	fr\fr
	lds	r7, fpscr
	OUTD	\n, \l
.endm

	.align 2
	.global f_double
f_double:
	ENTER
	sts.l	fpscr, @-r15
	mov.l	dtable_addr, r7
	mov	r4, r0
	shlr2	r0
	shlr2	r0
	and	#15, r0
	shll2	r0
	mov	r0, r3		! index * 4, for the single table
	shll	r0
	mov	r0, r1
	add	r7, r1
	mov	r4, r0
	and	#15, r0
	shll2	r0
	shll	r0
	mov	r0, r2
	add	r7, r2
	mov.l	fpscr_double, r6
	mov.l	fpscr_double_pairs, r7
	lds	r7, fpscr
	.irp	insn, fadd, fsub, fmul, fdiv
	D2	\insn, 6, 7, 8, 9
	D2	\insn, 10, 11, 2, 3
	.endr
	fmov	@r1, dr4
	fmul	dr4, dr4
	OUTD	4, 5
	.irp	insn, fcmp/eq, fcmp/gt
	DCMP	\insn, 6, 8
	DCMP	\insn, 12, 14
	.endr
	.irp	insn, fneg, fabs, fsqrt
	D1	\insn, 6, 7
	D1	\insn, 10, 11
	.endr
	.irp	insn, fneg, fabs
	DHALF	\insn, 6, 7, 6
	DHALF	\insn, 6, 7, 7
	DHALF	\insn, 8, 9, 9
	.endr
	! to and from integers and single precision
	fmov	@r1, dr6
	mov	#0, r0
	fcmp/eq	dr6, dr6
	bf	1f
	ftrc	dr6, fpul
	sts	fpul, r0
1:	OUT	r0
	mov.l	@r1, r0
	lds	r0, fpul
	float	fpul, dr6
	OUTD	6, 7
	mov.l	@(4, r2), r0
	lds	r0, fpul
	float	fpul, dr12
	OUTD	12, 13
	fmov	@r2, dr8
	fcnvds	dr8, fpul
	sts	fpul, r0
	OUT	r0
	mov.l	stable_addr_d, r0
	add	r3, r0
	mov.l	@r0, r0
	lds	r0, fpul
	fcnvsd	fpul, dr10
	OUTD	10, 11
	! flds/fsts on odd registers while PR = 1
	fmov	@r1, dr6
	fmov	@r2, dr8
	flds	fr7, fpul
	fsts	fpul, fr9
	OUTD	8, 9
	! 64-bit moves: DR and XD registers, memory in every addressing form
	fmov	@r1, dr6
	fmov	@r2, dr8
	fmov	dr6, xd2
	fmov	dr8, xd4
	fmov	xd2, xd6
	fmov	xd4, dr12
	fmov	xd6, dr14
	OUTD	12, 13
	OUTD	14, 15
	mov	r15, r8
	add	#-32, r15
	mov	#-8, r0
	and	r0, r15
	mov	r15, r9
	add	#24, r9
	fmov	dr6, @-r9
	fmov	xd4, @-r9
	fmov	@r9+, dr10
	fmov	@r9+, xd8
	mov	#-8, r0
	fmov	xd8, @(r0, r9)
	fmov	@(r0, r9), dr0
	fmov	xd8, dr2
	mov	r8, r15
	OUTD	10, 11
	OUTD	0, 1
	OUTD	2, 3
	! 32-bit moves stay 32-bit in double precision
	lds	r6, fpscr
	fmov	fr1, fr5
	fmov	fr0, fr4
	lds	r7, fpscr
	OUTD	4, 5
	OUTFPSCR fpscr_keep
	lds.l	@r15+, fpscr
	LEAVE

	.align 2
stable_addr_d:
	.long	stable
dtable_addr:
	.long	dtable
fpscr_double:
	.long	0x00080000
fpscr_double_pairs:
	.long	0x00180000
fpscr_keep:
	.long	0x003C0003

	.data
	.align 3
stable:
	.long	0x00000000, 0x80000000		! +0, -0
	.long	0x7F800000, 0xFF800000		! +inf, -inf
	.long	0x7FBFFFFF, 0x7FC00000		! the chip's quiet NaN, a signalling one
	.long	0x00000001, 0x807FFFFF		! denormals
	.long	0x3F800000, 0xBFC00000		! 1, -1.5
	.long	0x4F32D05E, 0x7F7FFFFF		! 3e9, the largest
	.long	0x00800000, 0x40490FDB		! the smallest normal, pi
	.long	0xC2F6E979, 0x3EAAAAAB		! -123.456, 1/3
dtable:
	.quad	0x0000000000000000, 0x8000000000000000
	.quad	0x7FF0000000000000, 0xFFF0000000000000
	.quad	0x7FF7FFFFFFFFFFFF, 0x7FF8000000000000
	.quad	0x0000000000000001, 0x800FFFFFFFFFFFFF
	.quad	0x3FF0000000000000, 0xBFF8000000000000
	.quad	0x41E65A0BC0000000, 0x7FEFFFFFFFFFFFFF
	.quad	0x0010000000000000, 0x400921FB54442D18
	.quad	0xC05EDD2F1A9FBE77, 0x3FD5555555555555
