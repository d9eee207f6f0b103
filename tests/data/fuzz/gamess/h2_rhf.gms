 ----- GAMESS-US LOG (hand-made) -----
 ATOM      ATOMIC                      COORDINATES (BOHR)
           CHARGE         X                   Y                   Z
 H           1.0     0.0000000000        0.0000000000        0.0000000000
 H           1.0     0.0000000000        0.0000000000        1.4000000000

     ATOMIC BASIS SET
     ----------------
 THE CONTRACTED PRIMITIVE FUNCTIONS HAVE BEEN UNNORMALIZED
 THE CONTRACTED BASIS FUNCTIONS ARE NOW NORMALIZED TO UNITY

  SHELL TYPE  PRIMITIVE        EXPONENT          CONTRACTION COEFFICIENT(S)

 H         

      1   S       1             1.0000000    1.000000000000

 H         

      2   S       2             1.0000000    1.000000000000

 TOTAL NUMBER OF BASIS SET SHELLS             =    2
 NUMBER OF CARTESIAN GAUSSIAN BASIS FUNCTIONS =    2
 NUMBER OF ELECTRONS                          =    2
 CHARGE OF MOLECULE                           =    0
 SPIN MULTIPLICITY                            =    1
 NUMBER OF OCCUPIED ORBITALS (ALPHA)          =    1
 NUMBER OF OCCUPIED ORBITALS (BETA )          =    1
 TOTAL NUMBER OF ATOMS                        =    2

     $CONTRL OPTIONS
     ---------------
 SCFTYP=RHF          RUNTYP=ENERGY       EXETYP=RUN
 MPLEVL=       0     CITYP =NONE         CCTYP =NONE         VBTYP =NONE
 MULT  =       1     ICHARG=       0

          ------------
          EIGENVECTORS
          ------------

                      1          2    
                  -0.6000    0.7000  
                     A          A     
  1  H  1  S  0.602954  0.894650
  2  H  2  S  0.602954  -0.894650

 ...... END OF RHF CALCULATION ......
