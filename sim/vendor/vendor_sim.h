/* Inspection interface of the emulated vendor services. Besides the calls the
 * scheduler makes (perf_lock_acq/perf_lock_rel, fluxaEvent/fluxaSetConfig),
 * each emulated library exports these functions so that a test or the
 * simulator can read back every call it received and the state the service
 * holds, make the next calls fail, and start over. */
#ifndef GS_VENDOR_SIM_H
#define GS_VENDOR_SIM_H

#ifdef __cplusplus
extern "C" {
#endif

#define SIM_VENDOR_MAX_VALUES 128
#define SIM_VENDOR_MAX_DATA 64

/* ---- Perf-lock service ---- */

enum SimPerfLockOp { SIM_PERF_LOCK_ACQ = 1, SIM_PERF_LOCK_REL = 2 };

struct SimPerfLockCall {
    int op;          /* SimPerfLockOp */
    int handle;      /* the handle passed in */
    int duration;    /* acquisitions: ms, 0 without time limit */
    int count;       /* acquisitions: the count passed in */
    int nvalues;     /* values kept below (count clipped to 0..SIM_VENDOR_MAX_VALUES) */
    int values[SIM_VENDOR_MAX_VALUES];
    int result;
};

int sim_perflock_call_count(void);
/* Copies call i (0 = first); 0, or -1 when there is no such call. */
int sim_perflock_get_call(int index, struct SimPerfLockCall* out);
/* Locks currently held. */
int sim_perflock_held_count(void);
/* The i-th held lock in handle order: its handle and values; -1 when absent. */
int sim_perflock_get_held(int index, int* handle, int* values, int maxValues, int* count);
/* The next n acquisitions fail with -1 (n < 0: all of them until reset). */
void sim_perflock_fail_acquisitions(int n);
/* Forgets calls, locks and failures; handles start again at 1. */
void sim_perflock_reset(void);

/* ---- Performance-event service ---- */

enum SimFluxaOp { SIM_FLUXA_EVENT = 1, SIM_FLUXA_SET_CONFIG = 2 };

struct SimFluxaCall {
    int op;          /* SimFluxaOp */
    int id;          /* fluxaEvent: the event id; fluxaSetConfig: the config type */
    char data[SIM_VENDOR_MAX_DATA];  /* fluxaEvent: the data text, cut to fit */
    int count;       /* the count passed in */
    int nvalues;     /* entries kept in ids/values */
    int ids[SIM_VENDOR_MAX_VALUES];  /* fluxaSetConfig: the config ids */
    int values[SIM_VENDOR_MAX_VALUES];
    int result;
};

int sim_fluxa_call_count(void);
int sim_fluxa_get_call(int index, struct SimFluxaCall* out);
/* Events switched on, and the i-th of them in ascending id order (-1: none). */
int sim_fluxa_active_event_count(void);
int sim_fluxa_get_active_event(int index);
/* The limit in force for a config id of type 3 (0: none). */
int sim_fluxa_get_limit(int configId);
/* Config ids with a non-zero limit, and the i-th of them in ascending id
 * order: 0, or -1 when absent. */
int sim_fluxa_limit_count(void);
int sim_fluxa_get_limit_at(int index, int* configId, int* limit);
/* The next n calls (either kind) return result instead of acting (n < 0: all). */
void sim_fluxa_fail_calls(int n, int result);
void sim_fluxa_reset(void);

#ifdef __cplusplus
}
#endif

#endif /* GS_VENDOR_SIM_H */
