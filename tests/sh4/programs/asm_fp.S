! Floating-point instructions in every precision and transfer mode, over a table of edge values.
	.include "macros.inc"
	.text

.macro FBIN insn
	fmov	fr4, fr6
	\insn	fr5, fr6
	OUTF	fr6
.endm
.macro DBIN insn
	fmov	dr8, dr6
	\insn	dr10, dr6
	OUTF	fr6
	OUTF	fr7
.endm

	.align 2
	.global a_fpu
a_fpu:
	ENTER
	sts.l	fpscr, @-r15
	mov.l	fvals_addr, r7
	mov	r4, r0
	and	#15, r0
	shll2	r0
	mov	r0, r1
	add	r7, r1
	mov	r4, r0
	shlr2	r0
	shlr2	r0
	and	#15, r0
	shll2	r0
	add	r7, r0
	mov	r0, r2
	! single precision, 32-bit transfers
	mov	#0, r0
	lds	r0, fpscr
	fmov.s	@r1, fr4
	fmov.s	@r2, fr5
	FBIN	fadd
	FBIN	fsub
	FBIN	fmul
	FBIN	fdiv
	fcmp/eq	fr5, fr4
	OUTT
	fcmp/gt	fr5, fr4
	OUTT
	fcmp/gt	fr4, fr5
	OUTT
	fcmp/eq	fr4, fr4
	OUTT
	fmov	fr4, fr0
	fmov	fr5, fr6
	fmac	fr0, fr4, fr6
	OUTF	fr6
	fmov	fr4, fr6
	fneg	fr6
	OUTF	fr6
	fmov	fr5, fr6
	fabs	fr6
	OUTF	fr6
	fmov	fr4, fr6
	fabs	fr6
	fsqrt	fr6
	OUTF	fr6
	! NaN to integer is left to the unit tests: qemu-sh4 7.2 gives 0x7FFFFFFF, the chip 0x80000000
	mov	#0, r0
	fcmp/eq	fr4, fr4
	bf	1f
	ftrc	fr4, fpul
	sts	fpul, r0
1:	OUT	r0
	mov.l	@r2, r0
	lds	r0, fpul
	float	fpul, fr6
	OUTF	fr6
	fldi0	fr6
	fldi1	fr7
	OUTF	fr6
	OUTF	fr7
	flds	fr5, fpul
	fsts	fpul, fr9
	OUTF	fr9
	! fill XF0-XF15 through the other bank (fipr and ftrv are left to the unit tests: qemu-sh4 7.2
	! refuses them with PR = 0, as the chip needs, and gives wrong results with PR = 1)
	mov	#0, r0
	lds	r0, fpscr
	frchg
	mov.l	matrix_addr, r3
	.irp	reg, fr0, fr1, fr2, fr3, fr4, fr5, fr6, fr7, fr8, fr9, fr10, fr11, fr12, fr13, fr14, fr15
	fmov.s	@r3+, \reg
	.endr
	frchg
	OUTFPSCR fpscr_keep
	mov	#0, r0
	lds	r0, fpscr
	! pair transfers with SZ = 1: DR and XD registers, memory in every addressing form
	fschg
	OUTFPSCR fpscr_keep
	mov	r15, r8
	add	#-32, r15
	mov	#-8, r0
	and	r0, r15
	mov	r15, r3
	fmov	dr4, @r3
	fmov	@r3, xd2
	fmov	xd2, dr12
	fmov	dr12, xd14
	mov	#8, r0
	fmov	xd14, @(r0, r3)
	fmov	@(r0, r3), dr6
	add	#24, r3
	fmov	dr6, @-r3
	fmov	@r3+, dr0
	mov	r3, r0
	sub	r15, r0
	OUT	r0
	fschg
	mov	r8, r15
	OUTF	fr0
	OUTF	fr1
	OUTF	fr12
	OUTF	fr13
	! double precision
	mov.l	fpscr_pr, r0
	lds	r0, fpscr
	OUTFPSCR fpscr_keep
	flds	fr4, fpul
	fcnvsd	fpul, dr8
	flds	fr5, fpul
	fcnvsd	fpul, dr10
	OUTF	fr8
	OUTF	fr9
	DBIN	fadd
	DBIN	fsub
	DBIN	fmul
	DBIN	fdiv
	fcmp/eq	dr10, dr8
	OUTT
	fcmp/gt	dr10, dr8
	OUTT
	fmov	dr8, dr6
	fneg	dr6
	OUTF	fr6
	OUTF	fr7
	fmov	dr8, dr6
	fabs	dr6
	fsqrt	dr6
	OUTF	fr6
	OUTF	fr7
	fmov	dr8, dr6
	fmul	dr10, dr6
	fcnvds	dr6, fpul
	sts	fpul, r0
	OUT	r0
	mov	#0, r0
	fcmp/eq	dr8, dr8
	bf	1f
	ftrc	dr8, fpul
	sts	fpul, r0
1:	OUT	r0
	mov.l	@r1, r0
	lds	r0, fpul
	float	fpul, dr6
	OUTF	fr6
	OUTF	fr7
	! 32-bit fmov stays 32-bit in double mode
	fmov	fr9, fr6
	OUTF	fr6
	lds.l	@r15+, fpscr
	LEAVE
	.align 2
fvals_addr:
	.long	fvals
matrix_addr:
	.long	matrix
half:	.long	0x3F000000
fpscr_pr:
	.long	0x00080000
fpscr_keep:
	.long	0x003C0003

	.data
	.align 2
fvals:
	.float	0.0, -0.0, 1.0, -1.5, 3.0e9, -3.0e9, 2.5
	.long	0x7FBFFFFF			! the chip's quiet NaN
	.float	0.001, 123456.789, 1.0e-40, 16777216.0, -7.75, 1.0e30, 1.0e-30
	.long	0xFF800000			! -infinity
matrix:
	.float	1.0, 2.0, 3.0, 4.0, 0.5, -1.0, 0.25, 8.0
	.float	-3.0, 0.125, 7.0, -2.0, 1.5, 1.5, -0.75, 0.1
