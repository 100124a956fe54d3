/* The configuration row of the demo municipality: registration numbers
   issued up to 1000, no collection completed yet. */

INSERT INTO KOV_CONFIGURACOES (CODIGO, INSCRICAO, JUCEMS_DTHORA_ULT_SINCR) VALUES (1, 1000, NULL);

COMMIT;
