/* Seeds a database made from schema/ with a mid-size municipality for the
   submission benchmarks: 80,000 taxpayers, 60,000 urban and 5,000 rural
   properties, and five years (2021-2025) of assessments of the seven tax
   kinds with about 2.6 million instalments. Values come from a fixed-seed
   generator, so every run makes the same rows. Run with isql after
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
    INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA, COB_ATIVO)
    VALUES (:I, 'Contribuinte ' || :I, IIF(MOD(:I, 7) = 0, 0, 1), 1);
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
                            ESFINGE_SEQUENCIAL, USUARIO)
      VALUES (:I, :Y, :I, MOD(:S / 3, 80000) + 1, :D, IIF(MOD(:S, 50) = 0, DATEADD(MOD(:S, 300) DAY TO :D), NULL),
              :Y * 1000000 + :I, 1);
      K = 1;
      WHILE (K <= 6) DO
      BEGIN
        S = MOD(S * 1103515245 + 12345, 2147483648);
        C = IIF(MOD(S, 10) < 8, DATEADD(K * 30 + MOD(S, 25) DAY TO :D), NULL);
        INSERT INTO KOV_IPTU_PARCELAS (IPT_CODIGO, IPT_ANO, IPA_NUMERO, IPA_DTCREDITO, IPA_VTOTAL)
        VALUES (:I, :Y, :K, :C, 50 + MOD(:S, 200));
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
      INSERT INTO KOV_ISS (ISS_CODIGO, ISS_ANO, COB_CODIGO, ISS_DATA, ESFINGE_SEQUENCIAL, USUARIO)
      VALUES (:I, :Y, MOD(:S, 80000) + 1, :D, :Y * 1000000 + 100000 + :I, 1);
      K = 1;
      WHILE (K <= 12) DO
      BEGIN
        S = MOD(S * 1103515245 + 12345, 2147483648);
        C = IIF(MOD(S, 10) < 7, DATEADD(K * 30 DAY TO :D), NULL);
        INSERT INTO KOV_ISS_PARCELAS (ISS_CODIGO, ISS_ANO, ISPA_NUMERO, ISPA_DTCREDITO, ISPA_VTOTAL)
        VALUES (:I, :Y, :K, :C, 20 + MOD(:S, 500));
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
        INSERT INTO KOV_ALVARA (ALV_CODIGO, ALV_ANO, COB_CODIGO, ALV_DTLANCAMENTO, ESFINGE_SEQUENCIAL, USUARIO)
        VALUES (:I, :Y, :COB, :D, :Y * 1000000 + 200000 + :I, 1);
        INSERT INTO KOV_ALVARA_PARCELAS (ALV_CODIGO, ALV_ANO, ALP_NUMERO, ALP_DTCREDITO, ALP_VTOTAL)
        VALUES (:I, :Y, 1, IIF(MOD(:S, 4) > 0, DATEADD(20 DAY TO :D), NULL), 80);
      END
      INSERT INTO KOV_OUT_LANC (CIP_CODIGO, CIP_ANO, OLA_CODIGO, COB_CODIGO, IMO_CODIGO, OLA_DTLANCAMENTO, OLA_VTOTAL,
                                ESFINGE_SEQUENCIAL, USUARIO)
      VALUES (701 + MOD(:I, 100), :Y, :I, :COB, IIF(MOD(:I, 3) = 0, MOD(:S, 60000) + 1, NULL), :D, 30, :Y * 1000000 + 300000 + :I, 1);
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
        INSERT INTO KOV_ITBI (ITBI_CODIGO, ITBI_ANO, IMO_CODIGO, ITBI_DATA, ITBI_TIPO, ESFINGE_SEQUENCIAL, USUARIO)
        VALUES (:I, :Y, :N, :D, IIF(:N > 60000, 0, 1), :Y * 1000000 + 400000 + :I, 1);
        INSERT INTO KOV_ITBI_PARCELAS (ITBI_CODIGO, ITBI_ANO, ITPA_NUMERO, ITPA_DTCREDITO, ITPA_VTOTAL)
        VALUES (:I, :Y, 1, DATEADD(15 DAY TO :D), 900);
      END
      IF (I <= 400) THEN
      BEGIN
        INSERT INTO KOV_CT_LANCAMENTOS (CTM_CODIGO, CTL_CODIGO, IMO_CODIGO, CTL_DTLANCAMENTO, ESFINGE_SEQUENCIAL, USUARIO)
        VALUES (:Y, :I, MOD(:S, 60000) + 1, :D, :Y * 1000000 + 500000 + :I, 1);
        K = 1;
        WHILE (K <= 10) DO
        BEGIN
          INSERT INTO KOV_CTL_PARCELAS (CTM_CODIGO, CTL_CODIGO, CTP_NUMERO, CTP_DTCREDITO, CTP_VTOTAL)
          VALUES (:Y, :I, :K, IIF(MOD(:S + :K, 3) > 0, DATEADD(:K * 30 DAY TO :D), NULL), 40);
          K = K + 1;
        END
      END
      /* Active debts of the year before, five instalments, some cancelled. */
      IF (I <= 4000) THEN
      BEGIN
        INSERT INTO KOV_DATIVA (DAT_CODIGO, DAT_ANO, COB_CODIGO, IMO_CODIGO, DAT_DT_GERACAO, CIP_IMPOSTO,
                                ESFINGE_SEQUENCIAL, USUARIO)
        VALUES (:I, :Y, :COB, IIF(MOD(:I, 2) = 0, MOD(:S, 60000) + 1, NULL), :D, MOD(:I, 6),
                :Y * 1000000 + 600000 + :I, 1);
        K = 1;
        WHILE (K <= 5) DO
        BEGIN
          INSERT INTO KOV_DATIVA_PARCELAS (DAT_CODIGO, DAT_ANO, DPA_NUMERO, DPA_DTCREDITO, DPA_VTOTAL)
          VALUES (:I, :Y, :K, IIF(MOD(:S + :K, 4) = 0, DATEADD(:K * 30 DAY TO :D), NULL), 60);
          K = K + 1;
        END
        IF (MOD(I, 10) = 0) THEN
          INSERT INTO KOV_DATIVA_CANCELADA (DAT_CODIGO, DAT_ANO, DAT_DTCANCELAMENTO) VALUES (:I, :Y, DATEADD(100 DAY TO :D));
      END
      I = I + 1;
    END
    Y = Y + 1;
  END
END^

SET TERM ; ^

COMMIT;
