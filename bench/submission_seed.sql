/* Seeds a database made from schema/ with a mid-size municipality for the
   submission benchmarks: 80,000 taxpayers, 60,000 urban and 5,000 rural
   properties, and five years (2021-2025) of assessments of the seven tax
   kinds with about 2.6 million instalments; then the month's write-offs
   and discounts (see the second block). Values come from a fixed-seed
   generator, so every run makes the same rows; index statistics are
   recomputed at the end. Run with isql after
   scripts/create-db (no demo rows). */

SET TERM ^ ;

EXECUTE BLOCK AS
DECLARE S BIGINT = 20261214;
DECLARE I INTEGER;
DECLARE Y INTEGER;
DECLARE K INTEGER;
DECLARE N INTEGER;
DECLARE COB INTEGER;
DECLARE D DATE;
DECLARE C DATE;
BEGIN
  /* Taxpayers. */
  I = 1;
  WHILE (I <= 80000) DO
  BEGIN
    /* Documents of eleven or fourteen digits, most of them with wrong check
       digits, so the document check does its whole work on each. */
    INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA, COB_ATIVO, FIS_CPF, JUR_CNPJ)
    VALUES (:I, 'Contribuinte ' || :I, IIF(MOD(:I, 7) = 0, 0, 1), 1,
            IIF(MOD(:I, 7) = 0, NULL, LPAD(MOD(:I * 7919, 1000000000), 9, '0') || LPAD(MOD(:I, 97), 2, '0')),
            IIF(MOD(:I, 7) = 0, LPAD(MOD(:I * 7919, 100000000), 8, '0') || '0001' || LPAD(MOD(:I, 97), 2, '0'), NULL));
    I = I + 1;
  END
  /* Properties: one in twenty urban ones inactive. */
  I = 1;
  WHILE (I <= 60000) DO
  BEGIN
    S = MOD(S * 1103515245 + 12345, 2147483648);
    INSERT INTO KOV_IMOVEL (IMO_CODIGO, COB_CODIGO, IMO_STATUS)
    VALUES (:I, MOD(:S, 80000) + 1, IIF(MOD(:I, 20) = 0, 'I', IIF(MOD(:I, 3) = 0, NULL, 'A')));
    IF (MOD(I, 4) = 0) THEN
      INSERT INTO KOV_IMOVEL_PROPRIETARIO (IMO_CODIGO, COB_CODIGO) VALUES (:I, MOD(:S / 7, 80000) + 1);
    I = I + 1;
  END
  I = 1;
  WHILE (I <= 5000) DO
  BEGIN
    S = MOD(S * 1103515245 + 12345, 2147483648);
    INSERT INTO KOV_IMOVEL_RURAL (IMR_CODIGO, COB_CODIGO) VALUES (60000 + :I, MOD(:S, 80000) + 1);
    I = I + 1;
  END
  Y = 2021;
  WHILE (Y <= 2025) DO
  BEGIN
    /* IPTU: every urban property, six instalments, most credited. */
    I = 1;
    WHILE (I <= 60000) DO
    BEGIN
      S = MOD(S * 1103515245 + 12345, 2147483648);
      D = DATEADD(MOD(S, 40) DAY TO CAST(Y || '-01-05' AS DATE));
      INSERT INTO KOV_IPTU (IPT_CODIGO, IPT_ANO, IMO_CODIGO, COB_CODIGO, IPT_DTLANCAMENTO, IPT_DTCANCELAMENTO,
                            ESFINGE_SEQUENCIAL, USUARIO, IPT_VIMPOSTO, IPT_VTOTAL)
      VALUES (:I, :Y, :I, MOD(:S / 3, 80000) + 1, :D, IIF(MOD(:S, 50) = 0, DATEADD(MOD(:S, 300) DAY TO :D), NULL),
              :Y * 1000000 + :I, 1, 300 + MOD(:S, 900), 300 + MOD(:S, 900));
      K = 1;
      WHILE (K <= 6) DO
      BEGIN
        S = MOD(S * 1103515245 + 12345, 2147483648);
        C = IIF(MOD(S, 10) < 8, DATEADD(K * 30 + MOD(S, 25) DAY TO :D), NULL);
        INSERT INTO KOV_IPTU_PARCELAS (IPT_CODIGO, IPT_ANO, IPA_NUMERO, IPA_DTCREDITO, IPA_VTOTAL, IPA_DTVENCIMENTO)
        VALUES (:I, :Y, :K, :C, 50 + MOD(:S, 200), DATEADD(:K * 30 DAY TO :D));
        K = K + 1;
      END
      I = I + 1;
    END
    /* ISS: 8,000 taxpayers a year, twelve instalments. */
    I = 1;
    WHILE (I <= 8000) DO
    BEGIN
      S = MOD(S * 1103515245 + 12345, 2147483648);
      D = DATEADD(MOD(S, 300) DAY TO CAST(Y || '-01-02' AS DATE));
      INSERT INTO KOV_ISS (ISS_CODIGO, ISS_ANO, COB_CODIGO, ISS_DATA, ESFINGE_SEQUENCIAL, USUARIO, ISS_MESREF, ISS_VALOR,
                           ISS_VALORPAGO, ISS_VTOTAL)
      VALUES (:I, :Y, MOD(:S, 80000) + 1, :D, :Y * 1000000 + 100000 + :I, 1, IIF(MOD(:S, 3) = 0, MOD(:S, 12) + 1, NULL),
              IIF(MOD(:S, 5) = 0, NULL, 200 + MOD(:S, 800)), 200 + MOD(:S, 800), 200 + MOD(:S, 800));
      K = 1;
      WHILE (K <= 12) DO
      BEGIN
        S = MOD(S * 1103515245 + 12345, 2147483648);
        C = IIF(MOD(S, 10) < 7, DATEADD(K * 30 DAY TO :D), NULL);
        INSERT INTO KOV_ISS_PARCELAS (ISS_CODIGO, ISS_ANO, ISPA_NUMERO, ISPA_DTCREDITO, ISPA_VTOTAL, ISPA_DTVENCIMENTO)
        VALUES (:I, :Y, :K, :C, 20 + MOD(:S, 500), DATEADD(:K * 30 DAY TO :D));
        K = K + 1;
      END
      I = I + 1;
    END
    /* Licence fees, other assessments (of 100 kinds), ITBI. */
    I = 1;
    WHILE (I <= 10000) DO
    BEGIN
      S = MOD(S * 1103515245 + 12345, 2147483648);
      D = DATEADD(MOD(S, 360) DAY TO CAST(Y || '-01-01' AS DATE));
      COB = MOD(S / 11, 80000) + 1;
      IF (I <= 6000) THEN
      BEGIN
        INSERT INTO KOV_ALVARA (ALV_CODIGO, ALV_ANO, COB_CODIGO, ALV_DTLANCAMENTO, ESFINGE_SEQUENCIAL, USUARIO, ALV_VALOR)
        VALUES (:I, :Y, :COB, :D, :Y * 1000000 + 200000 + :I, 1, 80);
        INSERT INTO KOV_ALVARA_PARCELAS (ALV_CODIGO, ALV_ANO, ALP_NUMERO, ALP_DTCREDITO, ALP_VTOTAL, ALP_DTVENCIMENTO)
        VALUES (:I, :Y, 1, IIF(MOD(:S, 4) > 0, DATEADD(20 DAY TO :D), NULL), 80, DATEADD(30 DAY TO :D));
      END
      INSERT INTO KOV_OUT_LANC (CIP_CODIGO, CIP_ANO, OLA_CODIGO, COB_CODIGO, IMO_CODIGO, OLA_DTLANCAMENTO, OLA_VTOTAL,
                                ESFINGE_SEQUENCIAL, USUARIO, OLA_VALOR)
      VALUES (701 + MOD(:I, 100), :Y, :I, :COB, IIF(MOD(:I, 3) = 0, MOD(:S, 60000) + 1, NULL), :D, 30, :Y * 1000000 + 300000 + :I, 1, 30);
      K = 1;
      WHILE (K <= 3) DO
      BEGIN
        INSERT INTO KOV_OLA_PARCELAS (OLP_NUMERO, CIP_CODIGO, CIP_ANO, OLA_CODIGO, OLP_DTCREDITO, OLP_VTOTAL)
        VALUES (:K, 701 + MOD(:I, 100), :Y, :I, IIF(MOD(:S + :K, 5) > 0, DATEADD(:K * 30 DAY TO :D), NULL), 10);
        K = K + 1;
      END
      IF (I <= 3000) THEN
      BEGIN
        N = IIF(MOD(I, 10) = 0, 60000 + MOD(S, 5000) + 1, MOD(S, 60000) + 1);
        INSERT INTO KOV_ITBI (ITBI_CODIGO, ITBI_ANO, IMO_CODIGO, IMR_CODIGO, ITBI_DATA, ITBI_TIPO, ESFINGE_SEQUENCIAL, USUARIO,
                              ITBI_VALOROP, ITBI_VTOTAL)
        VALUES (:I, :Y, :N, IIF(:N > 60000, :N, NULL), :D, IIF(:N > 60000, 0, 1), :Y * 1000000 + 400000 + :I, 1, 45000, 900);
        INSERT INTO KOV_ITBI_PARCELAS (ITBI_CODIGO, ITBI_ANO, ITPA_NUMERO, ITPA_DTCREDITO, ITPA_VTOTAL)
        VALUES (:I, :Y, 1, DATEADD(15 DAY TO :D), 900);
      END
      IF (I <= 400) THEN
      BEGIN
        INSERT INTO KOV_CT_LANCAMENTOS (CTM_CODIGO, CTL_CODIGO, IMO_CODIGO, CTL_DTLANCAMENTO, ESFINGE_SEQUENCIAL, USUARIO,
                                        CTL_IMPOSTO, CTL_VTOTAL)
        VALUES (:Y, :I, MOD(:S, 60000) + 1, :D, :Y * 1000000 + 500000 + :I, 1, 400, 400);
        K = 1;
        WHILE (K <= 10) DO
        BEGIN
          INSERT INTO KOV_CTL_PARCELAS (CTM_CODIGO, CTL_CODIGO, CTP_NUMERO, CTP_DTCREDITO, CTP_VTOTAL, CIP_VENCIMENTOBASE)
          VALUES (:Y, :I, :K, IIF(MOD(:S + :K, 3) > 0, DATEADD(:K * 30 DAY TO :D), NULL), 40, DATEADD(30 DAY TO :D));
          K = K + 1;
        END
      END
      /* Active debts of the year before, five instalments, some cancelled. */
      IF (I <= 4000) THEN
      BEGIN
        INSERT INTO KOV_DATIVA (DAT_CODIGO, DAT_ANO, COB_CODIGO, IMO_CODIGO, DAT_DT_GERACAO, DAT_DTGERACAODIVIDA,
                                CIP_IMPOSTO, ESFINGE_SEQUENCIAL, USUARIO, DAT_CODIMPOSTO, DAT_VREAL)
        VALUES (:I, :Y, :COB, IIF(MOD(:I, 2) = 0, MOD(:S, 60000) + 1, NULL), :D, DATEADD(-1 YEAR TO :D), MOD(:I, 6),
                :Y * 1000000 + 600000 + :I, 1, :I, 300);
        K = 1;
        WHILE (K <= 5) DO
        BEGIN
          INSERT INTO KOV_DATIVA_PARCELAS (DAT_CODIGO, DAT_ANO, DPA_NUMERO, DPA_DTCREDITO, DPA_VTOTAL)
          VALUES (:I, :Y, :K, IIF(MOD(:S + :K, 4) = 0, DATEADD(:K * 30 DAY TO :D), NULL), 60);
          K = K + 1;
        END
        IF (MOD(I, 10) = 0) THEN
          INSERT INTO KOV_DATIVA_CANCELADA (DAT_CODIGO, DAT_ANO, DAT_DTCANCELAMENTO, DPA_NUMERO, DAT_TIPOCANCELAMENTO)
          VALUES (:I, :Y, DATEADD(100 DAY TO :D), 1, 1);
      END
      I = I + 1;
    END
    Y = Y + 1;
  END
END^

SET TERM ; ^

COMMIT;

/* Write-offs and discounts. Cancellations of every month of 2021-2025
   (1,500 a month, 4,000 in March 2025), each of one assessment of the year
   (half of them IPTU, then active debts, ISS, other assessments, licence
   fees, ITBI and improvement contributions) with the principal item of its
   cancellation batch (TPLOTE 2) and, for every other one, a second item.
   Collection batches (TPLOTE 3) of every month of 2024-2025: 8,000 items a
   month, 30,000 in March 2025, a quarter of them discount lines (negative,
   rubric kind 6), one in twenty of those already sent. Debit agreements
   (4,000, three items each) and active-debt agreements (3,000 groups of two
   debts), twelve instalments each from a month of 2024 or early 2025, eight
   in ten paid: every paid instalment has its collection item, the debit
   ones an apportionment per agreement item (principal, and in turn fee,
   interest, fine and correction, each part with its own sequential number;
   half with a discount) and the launch item (TPLOTE 1) of each item's
   origin, the active-debt ones a detail per debt (base, fee, interest, fine
   and correction amounts; half with discounts); each paid instalment has a
   principal and an accessory collection item besides its discount line.
   The revenue rubrics of each tax kind and year (SP_RUBRICA_IMPOSTO's stub
   rows; kinds 5 and 6 per sub-kind). Items are numbered by one counter,
   which is also their sequential number. */

SET TERM ^ ;

EXECUTE BLOCK AS
DECLARE S BIGINT = 20261215;
DECLARE N INTEGER = 0;
DECLARE Y INTEGER;
DECLARE M INTEGER;
DECLARE Q INTEGER;
DECLARE J INTEGER;
DECLARE K INTEGER;
DECLARE R INTEGER;
DECLARE A INTEGER;
DECLARE P INTEGER;
DECLARE X INTEGER;
DECLARE CODE INTEGER;
DECLARE ORIG INTEGER;
DECLARE OUTROS INTEGER;
DECLARE DIAS INTEGER;
DECLARE F DATE;
DECLARE D DATE;
DECLARE C_CT INTEGER;
DECLARE C_IPT INTEGER;
DECLARE C_ITBI INTEGER;
DECLARE C_ISS INTEGER;
DECLARE C_ALV INTEGER;
DECLARE C_OLA INTEGER;
DECLARE C_DAT INTEGER;
DECLARE V NUMERIC(15,2);
BEGIN
  INSERT INTO KOV_USUARIO (USU_CODIGO, USU_USUARIO, USU_CPF, USU_DESABILITADO, USU_GESTOR)
  VALUES (1, 'lancamentos', '11144477735', 'N', 0);
  INSERT INTO KOV_USUARIO (USU_CODIGO, USU_USUARIO, USU_CPF, USU_DESABILITADO, USU_GESTOR)
  VALUES (2, 'gestor antigo', '12345678900', 'S', 1);
  INSERT INTO KOV_USUARIO (USU_CODIGO, USU_USUARIO, USU_CPF, USU_DESABILITADO, USU_GESTOR)
  VALUES (3, 'gestor', '52998224725', 'N', 1);
  /* Revenue rubrics 500-519 of the accounting entity, and of a second one. */
  Y = 2021;
  WHILE (Y <= 2026) DO
  BEGIN
    K = 500;
    WHILE (K < 520) DO
    BEGIN
      INSERT INTO KOV_RUBRICA_CONTABIL (CODIGO_REDUZIDO, ANO, ENTIDADE, CODIGO_FORMATADO)
      VALUES (:K, :Y, 1, IIF(MOD(:K, 4) = 0, '1.1.1.2.5.0.0.01', IIF(MOD(:K, 4) = 1, '1.1.2.1.0.0.0.01', '1.9.1.1.0.7.0.01')));
      IF (MOD(K, 4) = 0) THEN
        INSERT INTO KOV_RUBRICA_CONTABIL (CODIGO_REDUZIDO, ANO, ENTIDADE) VALUES (:K, :Y, 2);
      K = K + 1;
    END
    Y = Y + 1;
  END

  /* Revenue rubrics of each tax kind, order and year: kinds 5 (other
     assessments 701-710) and 6 (active debts of kinds 0-5) per sub-kind. */
  Y = 2021;
  WHILE (Y <= 2026) DO
  BEGIN
    K = 1;
    WHILE (K <= 7) DO
    BEGIN
      M = 1;
      WHILE (M <= 5) DO
      BEGIN
        IF (K = 5 OR K = 6) THEN
        BEGIN
          J = IIF(K = 5, 701, 0);
          WHILE (J <= IIF(K = 5, 710, 5)) DO
          BEGIN
            INSERT INTO STUB_RUBRICA_IMPOSTO (ANO, CODIGO_IMPOSTO, ORDENADOR, CODIGO_SUB_IMPOSTO, CIP_RUBRICA)
            VALUES (:Y, :K, :M, :J, '1112.' || LPAD(:K, 2, '0') || '.' || :M || '.' || LPAD(:J, 3, '0'));
            J = J + 1;
          END
        END
        ELSE
          INSERT INTO STUB_RUBRICA_IMPOSTO (ANO, CODIGO_IMPOSTO, ORDENADOR, CODIGO_SUB_IMPOSTO, CIP_RUBRICA)
          VALUES (:Y, :K, :M, NULL, '1112.' || LPAD(:K, 2, '0') || '.' || :M || '.000');
        M = M + 1;
      END
      K = K + 1;
    END
    Y = Y + 1;
  END

  /* Cancellations. Each kind's assessments of a year are taken in a
     scrambled order without repeats (code = counter * 7919 modulo the
     kind's count). */
  Y = 2021;
  WHILE (Y <= 2025) DO
  BEGIN
    C_CT = 0; C_IPT = 0; C_ITBI = 0; C_ISS = 0; C_ALV = 0; C_OLA = 0; C_DAT = 0;
    M = 1;
    WHILE (M <= 12) DO
    BEGIN
      F = DATEADD(M - 1 MONTH TO CAST(Y || '-01-01' AS DATE));
      DIAS = DATEDIFF(DAY FROM F TO DATEADD(1 MONTH TO F));
      Q = IIF(Y = 2025 AND M = 3, 4000, 1500);
      J = 1;
      WHILE (J <= Q) DO
      BEGIN
        S = MOD(S * 1103515245 + 12345, 2147483648);
        R = MOD(S / 16, 20);
        OUTROS = NULL;
        IF (R = 16 AND C_CT < 400) THEN
        BEGIN
          K = 0; CODE = MOD(C_CT * 7919, 400) + 1; C_CT = C_CT + 1; ORIG = Y * 1000000 + 500000 + CODE;
        END
        ELSE IF (R >= 17) THEN
        BEGIN
          K = 6; CODE = MOD(C_DAT * 7919, 4000) + 1; C_DAT = C_DAT + 1; ORIG = Y * 1000000 + 600000 + CODE;
        END
        ELSE IF (R = 10 OR R = 11) THEN
        BEGIN
          K = 3; CODE = MOD(C_ISS * 7919, 8000) + 1; C_ISS = C_ISS + 1; ORIG = Y * 1000000 + 100000 + CODE;
        END
        ELSE IF (R = 12) THEN
        BEGIN
          K = 4; CODE = MOD(C_ALV * 7919, 6000) + 1; C_ALV = C_ALV + 1; ORIG = Y * 1000000 + 200000 + CODE;
        END
        ELSE IF (R = 13 OR R = 14) THEN
        BEGIN
          K = 5; CODE = MOD(C_OLA * 7919, 10000) + 1; C_OLA = C_OLA + 1; ORIG = Y * 1000000 + 300000 + CODE;
          OUTROS = 701 + MOD(CODE, 100);
        END
        ELSE IF (R = 15) THEN
        BEGIN
          K = 2; CODE = MOD(C_ITBI * 7919, 3000) + 1; C_ITBI = C_ITBI + 1; ORIG = Y * 1000000 + 400000 + CODE;
        END
        ELSE
        BEGIN
          K = 1; CODE = MOD(C_IPT * 7919, 60000) + 1; C_IPT = C_IPT + 1; ORIG = Y * 1000000 + CODE;
        END
        D = DATEADD(MOD(S, DIAS) DAY TO F);
        INSERT INTO KOV_IMPOSTOS_CANCELAMENTOS (CIP_IMPOSTO, CIP_CODIGO, ICA_LANC_ANO, ICA_LANC_CODIGO, ICA_MOTIVO,
                                                ICA_ATIVO, ICA_DTCANCELAMENTO, ICA_OBS, ICA_VALOR)
        VALUES (:K, :OUTROS, :Y, :CODE, MOD(:S / 64, 12) + 1, IIF(MOD(:S / 8, 50) = 0, 0, IIF(MOD(:S, 3) = 0, 1, NULL)),
                :D, IIF(MOD(:S / 32, 10) = 0, 'Cancelado a pedido do contribuinte', NULL),
                IIF(MOD(:S / 128, 40) = 0, 0, 10 + MOD(:S, 500000) / 100.00));
        N = N + 1;
        INSERT INTO IPC_ITEM (IDSISTEMA, ANO, TPLOTE, CDLOTE, CDITEM, CIPIMPOSTO, CDIMPOSTO, ANOIMPOSTO, DTLANCAMENTO,
                              PRINCIPAL, CDOUTROS, VALORPARCELA, ESFINGE_ANO_REF, ESFINGE_SEQUENCIAL,
                              ESFINGE_SEQUENCIAL_ORIGEM)
        VALUES (4, :Y, 2, :Y * 100 + :M, :N, :K, :CODE, :Y, :D, 1, :OUTROS, 50, :Y, :N, :ORIG);
        IF (MOD(J, 2) = 0) THEN
        BEGIN
          N = N + 1;
          INSERT INTO IPC_ITEM (IDSISTEMA, ANO, TPLOTE, CDLOTE, CDITEM, CIPIMPOSTO, CDIMPOSTO, ANOIMPOSTO, DTLANCAMENTO,
                                PRINCIPAL, CDOUTROS, VALORPARCELA, ESFINGE_ANO_REF, ESFINGE_SEQUENCIAL,
                                ESFINGE_SEQUENCIAL_ORIGEM)
          VALUES (4, :Y, 2, :Y * 100 + :M, :N, :K, :CODE, :Y, :D, 0, :OUTROS, 5, :Y, :N, :ORIG);
        END
        J = J + 1;
      END
      M = M + 1;
    END
    Y = Y + 1;
  END

  /* Collection batches. */
  Y = 2024;
  WHILE (Y <= 2025) DO
  BEGIN
    M = 1;
    WHILE (M <= 12) DO
    BEGIN
      F = DATEADD(M - 1 MONTH TO CAST(Y || '-01-01' AS DATE));
      DIAS = DATEDIFF(DAY FROM F TO DATEADD(1 MONTH TO F));
      Q = IIF(Y = 2025 AND M = 3, 30000, 8000);
      J = 1;
      WHILE (J <= Q) DO
      BEGIN
        S = MOD(S * 1103515245 + 12345, 2147483648);
        R = MOD(S / 16, 100);
        K = MOD(S / 256, 7);
        X = Y - MOD(S / 4096, 3);
        N = N + 1;
        INSERT INTO IPC_ITEM (IDSISTEMA, ANO, TPLOTE, CDLOTE, CDITEM, CIPIMPOSTO, CDIMPOSTO, ANOIMPOSTO, NUMEROPARCELA,
                              DTCREDITO, VALORPARCELA, CDRUBRICA, TIPO_RUBRICA, PRINCIPAL, ESFINGE_ANO_REF,
                              ESFINGE_SEQUENCIAL, ESFINGE_SEQUENCIAL_ORIGEM, REMESSA_ID)
        VALUES (4, :Y, 3, 10000 + :Y * 100 + :M, :N, :K, MOD(:S / 8, 60000) + 1, :X, MOD(:S / 32, 6) + 1,
                DATEADD(MOD(:S, :DIAS) DAY TO :F),
                IIF(:R < 25, -1, 1) * (1 + MOD(:S / 64, 30000) / 100.00), 500 + MOD(:S / 1024, 20),
                IIF(:R < 25, 6, 1), 1, :X, :N, :X * 1000000 + MOD(:S / 8, 60000) + 1,
                IIF(:R < 25 AND MOD(:S / 65536, 20) = 0, 1, NULL));
        J = J + 1;
      END
      M = M + 1;
    END
    Y = Y + 1;
  END

  /* Debit agreements. */
  A = 1;
  WHILE (A <= 4000) DO
  BEGIN
    S = MOD(S * 1103515245 + 12345, 2147483648);
    INSERT INTO KOV_ACORDO_DEBITO (ACR_CODIGO, COB_CODIGO) VALUES (:A, MOD(:S, 80000) + 1);
    X = 2021 + MOD(A, 4);
    K = 1;
    WHILE (K <= 3) DO
    BEGIN
      INSERT INTO KOV_ITENS_ACORDO (ACR_CODIGO, ITE_CODIGO, CIP_IMPOSTO, ITE_IMPOSTOTIPOCODIGO)
      VALUES (:A, :K, IIF(:K = 3, 6, 1), IIF(:K = 3, MOD(:A, 6), NULL));
      N = N + 1;
      INSERT INTO IPC_ITEM (IDSISTEMA, ANO, TPLOTE, CDLOTE, CDITEM, CIPIMPOSTO, CDIMPOSTO, ANOIMPOSTO, DTLANCAMENTO,
                            VALORPARCELA, PRINCIPAL, ESFINGE_ANO_REF, ESFINGE_SEQUENCIAL, ESFINGE_SEQUENCIAL_ORIGEM)
      VALUES (4, :X, 1, :X * 100 + 1, :N, 1, MOD(:A * 3 + :K, 60000) + 1, :X, CAST(:X || '-01-20' AS DATE), 300, 1,
              :X, :N, :X * 1000000 + MOD(:A * 3 + :K, 60000) + 1);
      K = K + 1;
    END
    R = MOD(S / 16, 18);
    P = 1;
    WHILE (P <= 12) DO
    BEGIN
      S = MOD(S * 1103515245 + 12345, 2147483648);
      D = NULL;
      IF (R + P - 1 <= 23 AND MOD(S, 10) < 8) THEN
        D = DATEADD(MOD(S / 16, 28) DAY TO DATEADD(R + P - 1 MONTH TO DATE '2024-01-01'));
      INSERT INTO KOV_ACORDO_DEBITO_PARCELAS (ACR_CODIGO, ACP_NUMERO, ACP_DTCREDITO, ACP_VTOTAL)
      VALUES (:A, :P, :D, 250);
      IF (D IS NOT NULL) THEN
      BEGIN
        Y = EXTRACT(YEAR FROM D);
        N = N + 1;
        INSERT INTO IPC_ITEM (IDSISTEMA, ANO, TPLOTE, CDLOTE, CDITEM, CIPIMPOSTO, CDIMPOSTO, NUMEROPARCELA, DTCREDITO,
                              VALORPARCELA, CDRUBRICA, TIPO_RUBRICA, PRINCIPAL, ESFINGE_ANO_REF, ESFINGE_SEQUENCIAL,
                              ESFINGE_SEQUENCIAL_ORIGEM)
        VALUES (4, :Y, 3, 20000 + :Y * 100 + EXTRACT(MONTH FROM :D), :N, 9, :A, :P, :D, 250, 510, 1, 1, :Y, :N,
                :X * 1000000 + MOD(:A * 3 + 1, 60000) + 1);
        N = N + 1;
        INSERT INTO IPC_ITEM (IDSISTEMA, ANO, TPLOTE, CDLOTE, CDITEM, CIPIMPOSTO, CDIMPOSTO, NUMEROPARCELA, DTCREDITO,
                              VALORPARCELA, CDRUBRICA, TIPO_RUBRICA, PRINCIPAL, ESFINGE_ANO_REF, ESFINGE_SEQUENCIAL,
                              ESFINGE_SEQUENCIAL_ORIGEM)
        VALUES (4, :Y, 3, 20000 + :Y * 100 + EXTRACT(MONTH FROM :D), :N, 9, :A, :P, :D, -12.50, 511, 6, 0, :Y, :N,
                :X * 1000000 + MOD(:A * 3 + 1, 60000) + 1);
        N = N + 1;
        INSERT INTO IPC_ITEM (IDSISTEMA, ANO, TPLOTE, CDLOTE, CDITEM, CIPIMPOSTO, CDIMPOSTO, NUMEROPARCELA, DTCREDITO,
                              VALORPARCELA, CDRUBRICA, TIPO_RUBRICA, PRINCIPAL, ESFINGE_ANO_REF, ESFINGE_SEQUENCIAL,
                              ESFINGE_SEQUENCIAL_ORIGEM)
        VALUES (4, :Y, 3, 20000 + :Y * 100 + EXTRACT(MONTH FROM :D), :N, 9, :A, :P, :D, 7.50, 512, 1, 0, :Y, :N,
                :X * 1000000 + MOD(:A * 3 + 1, 60000) + 1);
        K = 1;
        WHILE (K <= 3) DO
        BEGIN
          S = MOD(S * 1103515245 + 12345, 2147483648);
          N = N + 1;
          INSERT INTO KOV_ACORDO_RATEIO_PAGAMENTO (ACR_CODIGO, ACP_NUMERO, ITE_CODIGO, RAT_DESCONTO, ESFINGE_SEQUENCIAL,
                                                   ESFINGE_SEQUENCIAL_ORIGEM, ESFINGE_SEQUENCIAL_DESCONTO,
                                                   RAT_VALOR_PRINC, RAT_TAXA, RAT_JURO, RAT_MULTA, RAT_CORRECAO,
                                                   ESFINGE_SEQUENCIAL_TAXA, ESFINGE_SEQUENCIAL_JUROS,
                                                   ESFINGE_SEQUENCIAL_CORRECAO)
          VALUES (:A, :P, :K, IIF(MOD(:S, 4) < 2, 1 + MOD(:S / 4, 2000) / 100.00, IIF(MOD(:S, 4) = 2, 0, NULL)), :N,
                  :X * 1000000 + MOD(:A * 3 + :K, 60000) + 1, :N,
                  50 + MOD(:S / 8, 10000) / 100.00, IIF(MOD(:S / 32, 5) = 0, 3.00, 0),
                  IIF(MOD(:S / 64, 3) = 0, NULL, 1 + MOD(:S / 128, 400) / 100.00), IIF(MOD(:S / 64, 3) = 2, 0.75, NULL),
                  IIF(MOD(:S / 1024, 4) = 0, 1 + MOD(:S / 2048, 300) / 100.00, NULL), :N + 1, :N + 2, :N + 3);
          N = N + 3;
          K = K + 1;
        END
      END
      P = P + 1;
    END
    A = A + 1;
  END

  /* Active-debt agreements. */
  A = 1;
  WHILE (A <= 3000) DO
  BEGIN
    S = MOD(S * 1103515245 + 12345, 2147483648);
    INSERT INTO KOV_DATIVA_GRUPO (GRU_CODIGO, COB_CODIGO) VALUES (:A, MOD(:S, 80000) + 1);
    X = 2021 + MOD(A, 4);
    INSERT INTO KOV_DATIVA_GRUPO_DATIVA (GRU_CODIGO, DAT_CODIGO, DAT_ANO) VALUES (:A, MOD(:A * 2, 4000) + 1, :X);
    INSERT INTO KOV_DATIVA_GRUPO_DATIVA (GRU_CODIGO, DAT_CODIGO, DAT_ANO) VALUES (:A, MOD(:A * 2 + 1, 4000) + 1, :X);
    R = MOD(S / 16, 18);
    P = 1;
    WHILE (P <= 12) DO
    BEGIN
      K = 0;
      WHILE (K <= 1) DO
      BEGIN
        S = MOD(S * 1103515245 + 12345, 2147483648);
        V = IIF(MOD(S, 2) = 0, 1 + MOD(S / 4, 5000) / 100.00, NULL);
        N = N + 1;
        INSERT INTO KOV_DATIVA_PARC_DETALHES_ACORDO (GRU_CODIGO, ID, DAT_CODIGO, DAT_ANO, DAT_VLBASE_DESCONTO_ATUAL,
                                                     DAT_VLJUROS_DESCONTO_ATUAL, DAT_VLMULTA_DESCONTO_ATUAL,
                                                     DAT_VLTAXAS_DESCONTO_ATUAL, DAT_VLCORRECAO_DESCONTO_ATUAL,
                                                     ESFINGE_SEQUENCIAL, ESFINGE_SEQUENCIAL_DESCONTO,
                                                     DAT_VLBASE_ATUAL, DAT_VLTAXAS_ATUAL, DAT_VLJUROS_ATUAL,
                                                     DAT_VLMULTA_ATUAL, DAT_VLCORRECAO_ATUAL, ESFINGE_SEQUENCIAL_TAXA,
                                                     ESFINGE_SEQUENCIAL_JUROS, ESFINGE_SEQUENCIAL_CORRECAO)
        VALUES (:A, :P, MOD(:A * 2 + :K, 4000) + 1, :X, :V, IIF(:V IS NULL, 0, :V / 4), :V / 10, NULL, 0, :N, :N,
                40 + MOD(:S / 8, 8000) / 100.00, IIF(MOD(:S / 64, 4) = 0, 2.00, 0),
                IIF(MOD(:S / 128, 3) = 0, NULL, 0.50 + MOD(:S / 256, 300) / 100.00),
                IIF(MOD(:S / 128, 3) = 1, 1.10, NULL), IIF(MOD(:S / 1024, 3) = 0, 2.25, NULL), :N + 1, :N + 2, :N + 3);
        N = N + 3;
        K = K + 1;
      END
      S = MOD(S * 1103515245 + 12345, 2147483648);
      IF (R + P - 1 <= 23 AND MOD(S, 10) < 8) THEN
      BEGIN
        D = DATEADD(MOD(S / 16, 28) DAY TO DATEADD(R + P - 1 MONTH TO DATE '2024-01-01'));
        Y = EXTRACT(YEAR FROM D);
        N = N + 1;
        INSERT INTO IPC_ITEM (IDSISTEMA, ANO, TPLOTE, CDLOTE, CDITEM, CIPIMPOSTO, CDIMPOSTO, NUMEROPARCELA, DTCREDITO,
                              VALORPARCELA, CDRUBRICA, TIPO_RUBRICA, PRINCIPAL, ESFINGE_ANO_REF, ESFINGE_SEQUENCIAL,
                              ESFINGE_SEQUENCIAL_ORIGEM)
        VALUES (4, :Y, 3, 30000 + :Y * 100 + EXTRACT(MONTH FROM :D), :N, 7, :A, :P, :D, -8.00,
                500 + MOD(:S / 512, 20), 6, 1, :Y, :N, :X * 1000000 + 600000 + MOD(:A * 2, 4000) + 1);
        /* The payment: principal and accessory lines. */
        K = 1;
        WHILE (K >= 0) DO
        BEGIN
          N = N + 1;
          INSERT INTO IPC_ITEM (IDSISTEMA, ANO, TPLOTE, CDLOTE, CDITEM, CIPIMPOSTO, CDIMPOSTO, NUMEROPARCELA, DTCREDITO,
                                VALORPARCELA, CDRUBRICA, TIPO_RUBRICA, PRINCIPAL, ESFINGE_ANO_REF, ESFINGE_SEQUENCIAL,
                                ESFINGE_SEQUENCIAL_ORIGEM)
          VALUES (4, :Y, 3, 30000 + :Y * 100 + EXTRACT(MONTH FROM :D), :N, 7, :A, :P, :D, IIF(:K = 1, 150.00, 9.00),
                  500 + MOD(:S / 512, 20), 1, :K, :Y, :N, :X * 1000000 + 600000 + MOD(:A * 2, 4000) + 1);
          K = K - 1;
        END
      END
      P = P + 1;
    END
    A = A + 1;
  END
END^

SET TERM ; ^

COMMIT;

/* Launch items (TPLOTE 1) of the assessments of 2025: the property tax's
   own item and, for one in ten, a rubric-type-5 item (a fee charged with
   it); the other assessments' items by tax keys, with revenue rubrics whose
   accounting codes decide the credit type. Numbered from 90,000,000 on. */

SET TERM ^ ;

EXECUTE BLOCK AS
DECLARE N INTEGER = 90000000;
DECLARE I INTEGER;
DECLARE SEQ INTEGER;
DECLARE C INTEGER;
DECLARE A INTEGER;
DECLARE D DATE;
BEGIN
  FOR SELECT IPT_CODIGO, ESFINGE_SEQUENCIAL, IPT_DTLANCAMENTO FROM KOV_IPTU WHERE IPT_ANO = 2025
      INTO :I, :SEQ, :D DO
  BEGIN
    N = N + 1;
    INSERT INTO IPC_ITEM (IDSISTEMA, ANO, TPLOTE, CDLOTE, CDITEM, CIPIMPOSTO, CDIMPOSTO, ANOIMPOSTO, TIPO_RUBRICA,
                          VALORPARCELA, DTLANCAMENTO, ESFINGE_SEQUENCIAL, ESFINGE_SEQUENCIAL_ORIGEM)
    VALUES (4, 2025, 1, 1, :N, 1, :I, 2025, 1, 100, :D, :N, :SEQ);
    IF (MOD(I, 10) = 0) THEN
    BEGIN
      N = N + 1;
      INSERT INTO IPC_ITEM (IDSISTEMA, ANO, TPLOTE, CDLOTE, CDITEM, CIPIMPOSTO, CDIMPOSTO, ANOIMPOSTO, TIPO_RUBRICA,
                            VALORPARCELA, DTLANCAMENTO, ESFINGE_SEQUENCIAL, ESFINGE_SEQUENCIAL_ORIGEM)
      VALUES (4, 2025, 1, 1, :N, 1, :I, 2025, 5, 15, :D, :N, :SEQ);
    END
  END
  FOR SELECT CIP_CODIGO, OLA_CODIGO, ESFINGE_SEQUENCIAL, OLA_DTLANCAMENTO FROM KOV_OUT_LANC WHERE CIP_ANO = 2025
      INTO :C, :A, :SEQ, :D DO
  BEGIN
    N = N + 1;
    INSERT INTO IPC_ITEM (IDSISTEMA, ANO, TPLOTE, CDLOTE, CDITEM, CIPIMPOSTO, CDIMPOSTO, ANOIMPOSTO, CDOUTROS,
                          TIPO_RUBRICA, CDRUBRICA, VALORPARCELA, DTLANCAMENTO, DTCREDITO, ESFINGE_SEQUENCIAL,
                          ESFINGE_SEQUENCIAL_ORIGEM)
    VALUES (4, 2025, 1, 2, :N, 5, :A, 2025, :C, 1, 500 + MOD(:A, 20), 30, :D, :D, :N, :SEQ);
  END
END^

SET TERM ; ^

COMMIT;

/* The indexes were made on empty tables: their statistics are brought up to
   date, as a restored or long-running database has them, so the optimizer
   weighs each index by what it holds. */

SET TERM ^ ;

EXECUTE BLOCK AS
DECLARE NOME VARCHAR(63);
BEGIN
  FOR SELECT TRIM(RDB$INDEX_NAME) FROM RDB$INDICES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 INTO :NOME DO
    EXECUTE STATEMENT 'SET STATISTICS INDEX ' || NOME;
END^

SET TERM ; ^

COMMIT;
