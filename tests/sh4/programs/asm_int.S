! Integer instructions that gcc rarely or never emits, run over a table of edge values.
	.include "macros.inc"
	.text

! x op y with T clear and with T set beforehand: the result and T
.macro DO_BIN insn
	clrt
	mov	r1, r3
	\insn	r2, r3
	OUT	r3
	OUTT
	sett
	mov	r1, r3
	\insn	r2, r3
	OUT	r3
	OUTT
.endm
.macro DO_CMP insn
	\insn	r2, r1
	OUTT
.endm
.macro DO_MUL insn
	\insn	r2, r1
	sts	macl, r3
	OUT	r3
	sts	mach, r3
	OUT	r3
.endm
! one-operand forms on x, with T clear and set
.macro DO_UN insn
	clrt
	mov	r1, r3
	\insn	r3
	OUT	r3
	OUTT
	sett
	mov	r1, r3
	\insn	r3
	OUT	r3
	OUTT
.endm
! the value only (qemu-sh4 7.2 clears T in rotl and rotr; the unit tests check T)
.macro DO_UNV insn
	mov	r1, r3
	\insn	r3
	OUT	r3
.endm
! Rm,Rn forms with m != n and with m = n
.macro DO_UN2 insn
	clrt
	mov	#0x5A, r3
	\insn	r1, r3
	OUT	r3
	OUTT
	sett
	mov	r1, r3
	\insn	r3, r3
	OUT	r3
	OUTT
.endm

! r1 = values[arg & 15], r7 = values; every case loops y (r2) over the table
.macro LOAD_X
	mov.l	9f, r7
	bra	8f
	nop
	.align 2
9:	.long	values
8:
	mov	r4, r0
	and	#15, r0
	shll2	r0
	mov.l	@(r0, r7), r1
	mov	#16, r6
.endm

	.align 2
	.global a_binops
a_binops:
	ENTER
	LOAD_X
	clrmac
1:	mov.l	@r7+, r2
	! addv and subv are left to the unit tests: qemu-sh4 7.2 writes their result to Rm
	DO_BIN	addc
	DO_BIN	subc
	DO_BIN	add
	DO_BIN	sub
	DO_BIN	negc
	DO_BIN	and
	DO_BIN	or
	DO_BIN	xor
	DO_BIN	xtrct
	DO_BIN	shad
	DO_BIN	shld
	DO_BIN	div0s
	DO_CMP	cmp/eq
	DO_CMP	cmp/hs
	DO_CMP	cmp/ge
	DO_CMP	cmp/hi
	DO_CMP	cmp/gt
	DO_CMP	cmp/str
	DO_CMP	tst
	DO_MUL	mul.l
	DO_MUL	muls.w
	DO_MUL	mulu.w
	DO_MUL	dmuls.l
	DO_MUL	dmulu.l
	dt	r6
	bt	2f
	bra	1b
	nop
2:	LEAVE
	.align 2
values:
	.long	0, 1, 2, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x12345678, 0xFEDCBA98
	.long	31, 32, 0xFFFFFFE1, 0xFFFFFFE0, 0x00008000, 0xFFFF7FFF, 33, 0x80000001

	.align 2
	.global a_unops
a_unops:
	ENTER
	LOAD_X
	DO_UN	shll
	DO_UN	shlr
	DO_UN	shal
	DO_UN	shar
	DO_UNV	rotl
	DO_UNV	rotr
	DO_UN	rotcl
	DO_UN	rotcr
	DO_UN	shll2
	DO_UN	shlr2
	DO_UN	shll8
	DO_UN	shlr8
	DO_UN	shll16
	DO_UN	shlr16
	DO_UN	dt
	DO_UN	cmp/pz
	DO_UN	cmp/pl
	DO_UN	movt
	DO_UN2	not
	DO_UN2	neg
	DO_UN2	negc
	DO_UN2	exts.b
	DO_UN2	exts.w
	DO_UN2	extu.b
	DO_UN2	extu.w
	DO_UN2	swap.b
	DO_UN2	swap.w
	DO_UN2	mov
	! immediates: sign-extended for mov/add/cmp, zero-extended for the logic forms
	mov	r1, r0
	add	#-128, r0
	OUT	r0
	mov	r1, r0
	cmp/eq	#-1, r0
	OUTT
	mov	r1, r0
	and	#0x80, r0
	OUT	r0
	mov	r1, r0
	or	#0xF0, r0
	OUT	r0
	mov	r1, r0
	xor	#0xFF, r0
	OUT	r0
	mov	r1, r0
	tst	#0x81, r0
	OUTT
	mov	#-2, r0
	OUT	r0
	LEAVE

! Division steps: 64/32 unsigned with div0u and signed 32/32 with div0s, 32 div1 each.
	.align 2
	.global a_div
a_div:
	ENTER
	LOAD_X
	! divisor 0 is left out: qemu-sh4 7.2 does not follow the manual's div1 there
	add	#4, r7
	add	#-1, r6
1:	mov.l	@r7+, r2
	! unsigned: high word x >> 1, low word x
	mov	r1, r8
	mov	r1, r3
	shlr	r3
	div0u
	.rept	32
	rotcl	r8
	div1	r2, r3
	.endr
	rotcl	r8
	OUT	r8
	OUT	r3
	OUTT
	! signed 32/32: the high word is the dividend's sign
	mov	r1, r8
	mov	r1, r3
	rotcl	r3
	subc	r3, r3
	div0s	r2, r3
	OUTT
	.rept	32
	rotcl	r8
	div1	r2, r3
	.endr
	rotcl	r8
	OUT	r8
	OUT	r3
	OUTT
	dt	r6
	bt	2f
	bra	1b
	nop
2:	LEAVE

! mac.l and mac.w over two arrays, without and with the S bit (values that stay in range)
	.align 2
	.global a_mac
a_mac:
	ENTER
	mov	r4, r0
	tst	#1, r0
	bt	1f
	sets
	bra	2f
	nop
1:	clrs
2:	mov	r4, r1
	shlr	r1
	lds	r1, macl
	shlr8	r1
	lds	r1, mach
	mova	mac_a, r0
	mov	r0, r2
	mova	mac_b, r0
	mov	r0, r3
	mac.l	@r2+, @r3+
	mac.l	@r2+, @r3+
	sts	macl, r0
	OUT	r0
	sts	mach, r0
	OUT	r0
	mac.l	@r2+, @r3+
	mac.l	@r2+, @r3+
	sts	macl, r0
	OUT	r0
	sts	mach, r0
	OUT	r0
	clrmac
	! mac.w with S set is left to the unit tests: qemu-sh4 7.2 accumulates MACL as unsigned there
	clrs
	! qemu-sh4 7.2 reads the operands of mac.w as aligned longs, so each step here starts on a
	! long boundary (the halfwords sit at a stride of 4).
	.rept	3
	mac.w	@r2+, @r3+
	add	#2, r2
	add	#2, r3
	.endr
	sts	macl, r0
	OUT	r0
	sts	mach, r0
	OUT	r0
	.rept	2
	mac.w	@r2+, @r3+
	add	#2, r2
	add	#2, r3
	.endr
	sts	macl, r0
	OUT	r0
	sts	mach, r0
	OUT	r0
	mova	mac_a, r0
	sub	r0, r2
	OUT	r2
	mova	mac_b, r0
	sub	r0, r3
	OUT	r3
	clrs
	LEAVE
	.align 2
mac_a:	.long	0x00012345, 0xFFFF8000, 0x7FFF0000, 0x00001234
	.long	0x7FFF, 0x8000, 0x1234, 0xFFFF, 0x0100
	.align 2
mac_b:	.long	0x00054321, 0x00007FFF, 0x00000300, 0xFFFFEDCB
	.long	0x7FFF, 0x7FFF, 0x8765, 0x0002, 0x0100
	.align 2

! Memory forms: displacements, R0-indexed, GBR-relative, pre-decrement and post-increment
! (also with m = n), PC-relative loads, the GBR logic forms, tas.b, movca.l and the cache hints.
	.align 2
	.global a_mem
a_mem:
	ENTER
	stc	gbr, r0
	mov.l	r0, @-r15
	add	#-64, r15
	mov	r15, r2
	mov	r4, r1
	mov.l	r1, @r2
	mov.l	r1, @(4, r2)
	mov	r1, r0
	mov.w	r0, @(8, r2)
	mov.b	r0, @(11, r2)
	mov	#12, r0
	mov.w	r1, @(r0, r2)
	mov	#14, r0
	mov.b	r1, @(r0, r2)
	mov	#16, r0
	mov.l	r1, @(r0, r2)
	! loads, sign-extending
	mov.b	@r2, r3
	OUT	r3
	mov.w	@r2, r3
	OUT	r3
	mov.l	@(4, r2), r3
	OUT	r3
	mov.b	@(11, r2), r0
	OUT	r0
	mov.w	@(8, r2), r0
	OUT	r0
	mov	#12, r0
	mov.w	@(r0, r2), r3
	OUT	r3
	mov	#13, r0
	mov.b	@(r0, r2), r3
	OUT	r3
	mov	#16, r0
	mov.l	@(r0, r2), r3
	OUT	r3
	! GBR forms
	ldc	r2, gbr
	mov	r1, r0
	mov.l	r0, @(20, gbr)
	mov.w	r0, @(24, gbr)
	mov.b	r0, @(27, gbr)
	mov.l	@(20, gbr), r0
	OUT	r0
	mov.w	@(24, gbr), r0
	OUT	r0
	mov.b	@(27, gbr), r0
	OUT	r0
	mov	#20, r0
	and.b	#0xA5, @(r0, gbr)
	or.b	#0x18, @(r0, gbr)
	xor.b	#0xFF, @(r0, gbr)
	tst.b	#0x42, @(r0, gbr)
	OUTT
	mov.l	@(20, r2), r3
	OUT	r3
	stc	gbr, r3
	sub	r2, r3
	OUT	r3
	! post-increment and pre-decrement, m != n and m = n
	mov	r2, r3
	mov.l	@r3+, r0
	OUT	r0
	mov.w	@r3+, r0
	OUT	r0
	mov.b	@r3+, r0
	OUT	r0
	mov	r3, r0
	sub	r2, r0
	OUT	r0
	mov	r2, r3
	mov.l	@r3+, r3
	OUT	r3
	mov	r2, r3
	add	#40, r3
	mov.l	r1, @-r3
	mov.w	r1, @-r3
	mov.b	r1, @-r3
	mov	r3, r0
	sub	r2, r0
	OUT	r0
	mov.l	@(32, r2), r0
	OUT	r0
	mov.l	@(36, r2), r0
	OUT	r0
	mov	r2, r3
	add	#48, r3
	mov.l	r3, @-r3
	mov.l	@(44, r2), r0
	sub	r2, r0
	OUT	r0
	mov	r3, r0
	sub	r2, r0
	OUT	r0
	! PC-relative
	mov.w	lit_w, r0
	OUT	r0
	mov.l	lit_l, r0
	OUT	r0
	mova	lit_l, r0
	mova	lit_l, r0
	mov	r0, r3
	mova	lit_w, r0
	sub	r0, r3
	OUT	r3
	! tas.b on 0 and on a byte with bit 7 set
	mov	#0, r0
	mov	r2, r3
	add	#48, r3
	mov.b	r0, @r3
	tas.b	@r3
	OUTT
	tas.b	@r3
	OUTT
	mov.b	@r3, r0
	OUT	r0
	! movca.l and cache hints
	mov	r2, r3
	add	#56, r3
	mov	r1, r0
	movca.l	r0, @r3
	ocbwb	@r3
	ocbp	@r3
	pref	@r3
	mov.l	@r3, r0
	OUT	r0
	! system registers through memory
	mov	r1, r0
	lds	r0, macl
	not	r0, r0
	lds	r0, mach
	mov	r2, r3
	add	#64, r3
	sts.l	macl, @-r3
	sts.l	mach, @-r3
	sts.l	pr, @-r3
	stc.l	gbr, @-r3
	ldc.l	@r3+, gbr
	lds.l	@r3+, pr
	lds.l	@r3+, macl
	lds.l	@r3+, mach
	sts	macl, r0
	OUT	r0
	sts	mach, r0
	OUT	r0
	stc	gbr, r0
	sub	r2, r0
	OUT	r0
	add	#64, r15
	mov.l	@r15+, r0
	ldc	r0, gbr
	LEAVE
	.align 2
lit_l:	.long	0x89ABCDEF
lit_w:	.short	0x8765
	.align 2

! Branches and delay slots: every delayed form with an instruction in its slot, taken and not.
	.align 2
	.global a_branch
a_branch:
	ENTER
	sts.l	pr, @-r15
	mov	r4, r1
	mov	#0, r3
	! bt/bf, both ways
	mov	r1, r0
	tst	#1, r0
	bt	1f
	add	#1, r3
1:	bf	2f
	add	#2, r3
2:	bt/s	3f
	add	#4, r3
	add	#8, r3
3:	bf/s	4f
	add	#16, r3
	add	#32, r3
4:	OUT	r3
	! bra with a slot that changes the register the target code reads
	mov	#0, r3
	bra	5f
	mov	#7, r3
	mov	#9, r3
5:	OUT	r3
	! bsr: PR is the address after the slot
	bsr	sub_add
	mov	#3, r3
	OUT	r0
	! braf / bsrf through a register computed from a mova
	mov.l	braf_disp, r9
	braf	r9
	mov	#11, r3
6:	mov	#99, r3
7:	OUT	r3
	mov.l	bsrf_disp, r9
	bsrf	r9
	mov	#5, r3
8:	OUT	r3
	bra	10f
	nop
	.align 2
9:	rts
	add	#100, r3
10:	! jsr with a slot that overwrites the target register: the old value is used
	mov.l	sub_addr, r2
	jsr	@r2
	mov	#0, r2
	OUT	r0
	! jmp forward
	mova	11f, r0
	jmp	@r0
	mov	#13, r3
	mov	#77, r3
	.align 2
11:	OUT	r3
	! a counted loop with dt and bf/s
	mov	r1, r0
	and	#31, r0
	add	#1, r0
	mov	#0, r3
12:	dt	r0
	bf/s	12b
	add	#3, r3
	OUT	r3
	lds.l	@r15+, pr
	LEAVE
	.align 2
sub_addr:
	.long	sub_add
braf_disp:
	.long	7b - 6b
bsrf_disp:
	.long	9b - 8b
sub_add:
	mov	r3, r0
	rts
	add	r1, r0
