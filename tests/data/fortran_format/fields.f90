! Prints a table of Fortran edit-descriptor outputs, one case per line:
!   <descriptor> <w> <d> <value> |<field>|
! The value is written with 17 significant digits so that it reads back to the same double.
! Regenerate with:  gfortran -o /tmp/fields fields.f90 && /tmp/fields > fields.txt
program fields
  implicit none
  real(8) :: negzero, inf, nan, tiny_denorm
  negzero = -0.0d0
  inf = huge(1.0d0); inf = inf * 10.0d0
  nan = inf - inf
  tiny_denorm = 4.9406564584124654d-324

  ! Fw.d: overflow, minus zero, dropped leading zero, rounding of halves
  call f(0.0d0, 8, 3);      call f(negzero, 8, 3);   call f(-1.0d-7, 12, 5)
  call f(1.0d-7, 12, 5);    call f(-100.0d0, 5, 1);  call f(-99.95d0, 5, 1)
  call f(99.94d0, 5, 1);    call f(-99.94d0, 5, 1);  call f(1.0d10, 12, 5)
  call f(12345.678d0, 9, 3); call f(12345.678d0, 8, 3)
  call f(0.5d0, 3, 0);      call f(1.5d0, 3, 0);     call f(2.5d0, 3, 0)
  call f(-2.5d0, 4, 0);     call f(-0.4d0, 4, 0);    call f(0.4d0, 3, 0)
  call f(0.125d0, 5, 2);    call f(0.375d0, 5, 2);   call f(-0.125d0, 6, 2)
  call f(1.25d0, 4, 1);     call f(2.675d0, 5, 2);   call f(1.005d0, 5, 2)
  call f(0.05d0, 3, 2);     call f(-0.05d0, 4, 2);   call f(-0.05d0, 3, 2)
  call f(0.5d0, 2, 1);      call f(0.999d0, 4, 2);   call f(9.995d0, 4, 2)
  call f(0.0d0, 1, 0);      call f(0.0d0, 2, 0);     call f(7.0d0, 2, 0)
  call f(-0.4d0, 2, 0);     call f(-0.4d0, 3, 0);    call f(0.96d0, 2, 1)
  call f(-0.96d0, 3, 1);    call f(0.04d0, 2, 1);    call f(-0.04d0, 3, 1)
  call f(123.456d0, 12, 6); call f(-1.0d-3, 8, 2);   call f(1.0d20, 25, 3)
  call f(3.14159265358979d0, 20, 15); call f(-8.880000000000001d-16, 12, 8)
  call f(inf, 10, 3);       call f(-inf, 10, 3);     call f(nan, 10, 3)
  call f(inf, 3, 1);        call f(-inf, 4, 1);      call f(inf, 8, 1)

  ! ESw.d: two- and three-digit exponents, rounding into the next decade, overflow
  call es(1.5d150, 8, 1);   call es(1.2345d-5, 12, 4); call es(0.0d0, 10, 3)
  call es(negzero, 10, 3);  call es(9.9996d99, 10, 3); call es(9.9994d99, 10, 3)
  call es(1.0d-100, 10, 3); call es(-1.0d300, 11, 3);  call es(tiny_denorm, 12, 4)
  call es(123456.0d0, 8, 3); call es(-123456.0d0, 10, 3); call es(2.5d0, 6, 0)
  call es(0.125d0, 9, 1);   call es(-6.02214076d23, 16, 8); call es(1.0d0, 24, 16)
  call es(-1.0d-7, 13, 5);  call es(1.0d0, 5, 1);      call es(-1.0d0, 7, 2)
  call es(9.5d0, 8, 0);     call es(9.96d0, 9, 1);  call es(inf, 10, 3);       call es(nan, 10, 3)

  ! Ew.d: the 0.ddd form
  call e(1.2346d-4, 13, 5); call e(0.0d0, 12, 5);      call e(negzero, 12, 5)
  call e(1.0d100, 12, 5);   call e(0.99999999d0, 10, 3); call e(1.5d-300, 12, 4)
  call e(-1.5d-300, 12, 4); call e(123456.0d0, 9, 3);  call e(123456.0d0, 8, 3)
  call e(-123456.0d0, 9, 3); call e(0.125d0, 10, 2);  call e(9.9999d99, 11, 3)
  call e(-2.5d0, 16, 8);    call e(1.0d-99, 12, 5);    call e(1.0d-100, 12, 5)
  call e(inf, 10, 3);       call e(0.5d0, 5, 1);       call e(-0.96d0, 9, 1)
  call e(1.0d-7, 9, 1);     call e(0.0d0, 6, 1)

  ! Iw, I0 and list-directed integers
  call iw(0_8, 3);          call iw(-5_8, 2);          call iw(-5_8, 1)
  call iw(123_8, 3);        call iw(1234_8, 3);        call iw(-2147483648_8, 11)
  call iw(9999999999_8, 10); call iw(7_8, 5);        call iw(-9223372036854775807_8, 20)
  call i0(0_8);             call i0(-42_8);            call i0(123456789012_8)
  call ld(5);               call ld(-5);               call ld(0)
  call ld(2147483647);      call ld(-2147483647 - 1)

  ! L1
  call l1(.true.);          call l1(.false.)

  ! NINT: halves away from zero
  call ni(0.5d0);  call ni(-0.5d0); call ni(1.5d0); call ni(2.5d0); call ni(-2.5d0)
  call ni(0.49999999999999994d0); call ni(-1.4999999d0); call ni(1234567.5d0); call ni(0.0d0)

contains

  subroutine emit(tag, w, d, x, field)
    character(*), intent(in) :: tag, field
    integer, intent(in) :: w, d
    real(8), intent(in) :: x
    write(*, '(A,1X,I0,1X,I0,1X,ES25.17E3,1X,"|",A,"|")') tag, w, d, x, field
  end subroutine

  ! One real field with the edit descriptor tag (F, ES or E), width w and d decimals.
  subroutine real_field(tag, x, w, d)
    character(*), intent(in) :: tag
    real(8), intent(in) :: x
    integer, intent(in) :: w, d
    character(len=32) :: fmt
    character(len=w) :: field
    write(fmt, '("(",A,I0,".",I0,")")') tag, w, d
    write(field, fmt) x
    call emit(tag, w, d, x, field)
  end subroutine

  subroutine f(x, w, d)
    real(8), intent(in) :: x
    integer, intent(in) :: w, d
    call real_field('F', x, w, d)
  end subroutine

  subroutine es(x, w, d)
    real(8), intent(in) :: x
    integer, intent(in) :: w, d
    call real_field('ES', x, w, d)
  end subroutine

  subroutine e(x, w, d)
    real(8), intent(in) :: x
    integer, intent(in) :: w, d
    call real_field('E', x, w, d)
  end subroutine

  subroutine iw(n, w)
    integer(8), intent(in) :: n
    integer, intent(in) :: w
    character(len=32) :: fmt
    character(len=w) :: field
    write(fmt, '("(I",I0,")")') w
    write(field, fmt) n
    write(*, '(A,1X,I0,1X,I0,1X,I0,1X,"|",A,"|")') 'I', w, 0, n, field
  end subroutine

  subroutine i0(n)
    integer(8), intent(in) :: n
    character(len=32) :: field
    write(field, '(I0)') n
    write(*, '(A,1X,I0,1X,I0,1X,I0,1X,"|",A,"|")') 'I0', 0, 0, n, trim(field)
  end subroutine

  subroutine ld(n)
    integer, intent(in) :: n
    character(len=40) :: field
    write(field, *) n
    write(*, '(A,1X,I0,1X,I0,1X,I0,1X,"|",A,"|")') 'LIST', 0, 0, n, trim(field)
  end subroutine

  subroutine l1(b)
    logical, intent(in) :: b
    character(len=1) :: field
    write(field, '(L1)') b
    write(*, '(A,1X,I0,1X,I0,1X,I0,1X,"|",A,"|")') 'L1', 1, 0, merge(1, 0, b), field
  end subroutine

  subroutine ni(x)
    real(8), intent(in) :: x
    character(len=24) :: field
    write(field, '(I0)') nint(x, kind=8)
    call emit('NINT', 0, 0, x, trim(field))
  end subroutine

end program fields
